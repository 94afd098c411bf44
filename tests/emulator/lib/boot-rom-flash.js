'use strict';
// The boot ROM's flash_range_erase ('R','E') and flash_range_program ('R','P'), done through
// the flash part's own command path: write enable, the command framed by chip select, then
// 05h polled until BUSY clears. Each is a generator that yields the nanoseconds it waits
// before polling again; the ROM stand-in spends them on the board's timeline, so the watchdog
// counts, alarms fire and power cuts land while the part is busy.
//
// What silicon needs before they run is checked, as a fault naming what is wrong: XIP off
// (connect_internal_flash and flash_exit_xip called first), the caller running from SRAM (its
// return address outside the flash window: with XIP off it could not return), offsets and
// counts aligned and inside the 2 MiB flash, program data in SRAM. The check that interrupts
// are masked is the stand-in's, as for the other flash functions. Afterwards the caller must
// flush the cache ('F','C') and enter XIP again before reading flash.

const {
  COMMANDS, FLASH_SIZE, PAGE_SIZE, SECTOR_SIZE, BLOCK_SIZE, STATUS_BUSY,
} = require('./serial-flash');

const FLASH_BASE = 0x10000000;
const FLASH_WINDOW_END = 0x14000000;
const SRAM_BASE = 0x20000000;
const SRAM_END = 0x20042000;
// The block commands the part knows, by the block size each erases.
const BLOCK_COMMAND_SIZES = new Map([[COMMANDS.BLOCK_ERASE, BLOCK_SIZE]]);

const hex = (value) => `0x${(value >>> 0).toString(16)}`;

const addressBytes = (offset) => [(offset >>> 16) & 0xff, (offset >>> 8) & 0xff, offset & 0xff];

function* waitWhileBusy(qspi) {
  while (qspi.transaction([COMMANDS.READ_STATUS_1], 1)[0] & STATUS_BUSY) {
    yield qspi.flash.busyNanosLeft;
  }
}

// The first thing that stops `name` from running, or null.
function callProblem(board, name, returnAddress) {
  const lr = returnAddress & ~1;
  if (lr >= FLASH_BASE && lr < FLASH_WINDOW_END) {
    return `${name} called from flash (return address ${hex(lr)}): with XIP off the caller ` +
      'cannot run from flash; call it from SRAM';
  }
  const serial = board.qspi.serialProblem();
  return serial === null ? null : `${name} called while ${serial}`;
}

function rangeProblem(name, offset, count, unit) {
  if (offset % unit !== 0) return `${name}: offset ${hex(offset)} is not a multiple of ${unit}`;
  if (count % unit !== 0) return `${name}: count ${hex(count)} is not a multiple of ${unit}`;
  if (offset >= FLASH_SIZE || count > FLASH_SIZE - offset) {
    return `${name}: offset ${hex(offset)} and count ${hex(count)} run past the 2 MiB flash ` +
      '(offsets count from the start of flash, not from its XIP address)';
  }
  return null;
}

function blockProblem(blockSize, blockCommand) {
  if (blockCommand === 0 || blockSize === 0) return null;
  if (blockSize % SECTOR_SIZE !== 0 || (blockSize & (blockSize - 1)) !== 0) {
    return `flash_range_erase: block_size ${hex(blockSize)} is not a power of two of whole sectors`;
  }
  const size = BLOCK_COMMAND_SIZES.get(blockCommand);
  if (size !== undefined && size !== blockSize) {
    return `flash_range_erase: block_size ${hex(blockSize)} does not match block_cmd ` +
      `${hex(blockCommand)}, which erases ${hex(size)}`;
  }
  return null;
}

// flash_range_erase(offset, count, block_size, block_cmd): whole blocks with block_cmd where
// the range allows (aligned, at least a block left), sectors with 20h elsewhere.
function* flashRangeErase(board, [offset, count, blockSize, blockCommand], returnAddress) {
  const problem = callProblem(board, 'flash_range_erase', returnAddress) ||
    rangeProblem('flash_range_erase', offset, count, SECTOR_SIZE) ||
    blockProblem(blockSize, blockCommand & 0xff);
  if (problem) {
    board.fault('ROM', problem);
    return;
  }
  const { qspi } = board;
  const useBlocks = (blockCommand & 0xff) !== 0 && blockSize !== 0;
  for (let at = offset, left = count; left > 0;) {
    const block = useBlocks && left >= blockSize && at % blockSize === 0;
    const size = block ? blockSize : SECTOR_SIZE;
    qspi.transaction([COMMANDS.WRITE_ENABLE]);
    qspi.transaction([block ? blockCommand & 0xff : COMMANDS.SECTOR_ERASE, ...addressBytes(at)]);
    yield* waitWhileBusy(qspi);
    at += size;
    left -= size;
  }
}

// flash_range_program(offset, data, count): page by page from SRAM.
function* flashRangeProgram(board, [offset, data, count], returnAddress) {
  let problem = callProblem(board, 'flash_range_program', returnAddress) ||
    rangeProblem('flash_range_program', offset, count, PAGE_SIZE);
  if (!problem && count > 0) {
    if (data >= FLASH_BASE && data < FLASH_WINDOW_END) {
      problem = `flash_range_program: data ${hex(data)} points into flash, which cannot be ` +
        'read while XIP is off; copy it to SRAM first';
    } else if (data < SRAM_BASE || data + count > SRAM_END) {
      problem = `flash_range_program: data ${hex(data)} to ${hex(data + count)} is not in SRAM`;
    }
  }
  if (problem) {
    board.fault('ROM', problem);
    return;
  }
  const { qspi } = board;
  const sram = board.mcu.sram;
  for (let done = 0; done < count; done += PAGE_SIZE) {
    const from = data - SRAM_BASE + done;
    qspi.transaction([COMMANDS.WRITE_ENABLE]);
    qspi.transaction([COMMANDS.PAGE_PROGRAM, ...addressBytes(offset + done),
      ...sram.subarray(from, from + PAGE_SIZE)]);
    yield* waitWhileBusy(qspi);
  }
}

module.exports = { flashRangeErase, flashRangeProgram };
