'use strict';
// The Pico W's 25-series QSPI flash (2 MiB, 256-byte pages, 4 KiB sectors, 64 KiB blocks) as
// the SSI sees it: bytes in while chip select is low, a byte out for each, and a command acted
// on when chip select rises, as the part does.
//
// Commands: 03h read, 05h status register 1 (bit 0 BUSY, bit 1 WEL), 06h write enable, 04h
// write disable, 02h page program, 20h sector erase, D8h block erase, 4Bh unique ID, 9Fh JEDEC
// ID, FFh continuous-read reset. Anything else is a fault.
//
// Where the part ignores a command, the model faults, because the firmware never means to send
// one: a program or erase without WEL set, a program or erase whose chip select rises at the
// wrong byte count (02h needs its 3 address bytes and 1..256 data bytes, 20h and D8h exactly
// their 3 address bytes, 06h and 04h nothing after the command), and any command but 05h while
// the part is BUSY (silicon answers garbage then). Each such refusal is also listed in
// `refused`, so a test can assert none happened.
//
// Page program clears bits only (new = old & data) and wraps within its 256-byte page. Erase
// sets every bit of the sector or block holding the address: the part ignores the address's
// low 12 (sector) or 16 (block) bits, and so does the model. Addresses wrap at 2 MiB, as the
// part ignores the bits above.
//
// An operation starts when chip select rises, keeps BUSY and WEL set for its time on the
// board's one timeline, and then clears both. Its result is in `contents` from the start (reads
// are refused while BUSY, so nothing can tell); a power cut during it (`powerCut`) puts the
// journal's undefined contents there instead. Options:
// - `timing`: 'maximum' (the default: the slowest part the firmware must work with), 'typical',
//   or { pageProgramNanos, sectorEraseNanos, blockEraseNanos };
// - `cutVariant`: what a cut leaves, one of CUT_VARIANTS in flash-journal.js
//   (default 'pseudo-random'); `seed` (default 1) seeds it.

const { FlashJournal, checkVariant } = require('./flash-journal');

const FLASH_SIZE = 2 * 1024 * 1024;
const PAGE_SIZE = 256;
const SECTOR_SIZE = 4096;
const BLOCK_SIZE = 65536;

const READ_DATA = 0x03;
const READ_STATUS_1 = 0x05;
const WRITE_ENABLE = 0x06;
const WRITE_DISABLE = 0x04;
const PAGE_PROGRAM = 0x02;
const SECTOR_ERASE = 0x20;
const BLOCK_ERASE = 0xd8;
const READ_UNIQUE_ID = 0x4b;
const READ_JEDEC_ID = 0x9f;
const CONTINUOUS_READ_RESET = 0xff;
const ANSWERED = new Set([READ_DATA, READ_STATUS_1, WRITE_ENABLE, WRITE_DISABLE, PAGE_PROGRAM,
  SECTOR_ERASE, BLOCK_ERASE, READ_UNIQUE_ID, READ_JEDEC_ID, CONTINUOUS_READ_RESET]);

const STATUS_BUSY = 1 << 0;
const STATUS_WEL = 1 << 1;

// W25Q16JV: Winbond, SPI NOR, 16 Mbit.
const JEDEC_ID = [0xef, 0x40, 0x15];
const UNIQUE_ID_DUMMY_BYTES = 4;

// Datasheet times for such a part, typical and maximum.
const TIMINGS = Object.freeze({
  typical: Object.freeze({ pageProgramNanos: 0.4e6, sectorEraseNanos: 45e6, blockEraseNanos: 150e6 }),
  maximum: Object.freeze({ pageProgramNanos: 3e6, sectorEraseNanos: 400e6, blockEraseNanos: 2e9 }),
});

// The operations that set BUSY: the region each touches and how long it takes.
const OPERATIONS = Object.freeze({
  [PAGE_PROGRAM]: { kind: 'page-program', size: PAGE_SIZE, time: 'pageProgramNanos' },
  [SECTOR_ERASE]: { kind: 'sector-erase', size: SECTOR_SIZE, time: 'sectorEraseNanos' },
  [BLOCK_ERASE]: { kind: 'block-erase', size: BLOCK_SIZE, time: 'blockEraseNanos' },
});

function hex(value, digits = 2) {
  return `0x${(value >>> 0).toString(16).padStart(digits, '0')}`;
}

function resolveTiming(timing) {
  if (typeof timing === 'string') {
    if (!TIMINGS[timing]) throw new Error(`flash timing ${timing}: 'typical', 'maximum' or numbers`);
    return TIMINGS[timing];
  }
  const resolved = { ...TIMINGS.maximum, ...timing };
  for (const [name, nanos] of Object.entries(resolved)) {
    if (!(nanos >= 0) || !(name in TIMINGS.maximum)) {
      throw new Error(`flash timing ${name}: ${nanos} is not a time in nanoseconds`);
    }
  }
  return resolved;
}

class SerialFlash {
  // `clock`: anything with `nanos`, the board's timeline.
  constructor(contents, uniqueId, fault, {
    clock, timing = 'maximum', cutVariant = 'pseudo-random', seed = 1,
  } = {}) {
    checkVariant(cutVariant);
    this.contents = contents;
    this.uniqueId = uniqueId; // 8 bytes, most significant first
    this.fault = fault;
    this.clock = clock;
    this.timing = resolveTiming(timing);
    this.cutVariant = cutVariant;
    this.journal = new FlashJournal(contents, FLASH_SIZE, seed);
    this.selected = false;
    this.received = [];
    this.commandsSeen = [];
    this.refused = []; // { command, why, nanos } for every command the part would ignore
    this.writeEnabled = false;
    this.operation = null; // the journal entry of the operation under way
    this.operationListeners = [];
    this.changeListeners = [];
  }

  get nanos() {
    return this.clock.nanos;
  }

  // Ends the operation under way once its time is up, as the part clears BUSY and WEL.
  settle() {
    if (this.operation && this.nanos >= this.operation.endsAt) {
      this.operation = null;
      this.writeEnabled = false;
    }
  }

  get busy() {
    this.settle();
    return this.operation !== null;
  }

  get status() {
    this.settle();
    return (this.operation ? STATUS_BUSY : 0) | (this.writeEnabled ? STATUS_WEL : 0);
  }

  // Nanoseconds until BUSY clears (0 when idle).
  get busyNanosLeft() {
    this.settle();
    return this.operation ? this.operation.endsAt - this.nanos : 0;
  }

  // `listener(entry)` hears of every program or erase as it starts.
  onOperation(listener) {
    this.operationListeners.push(listener);
  }

  // `listener(address, length)` hears of every region a program or erase changes.
  onChange(listener) {
    this.changeListeners.push(listener);
  }

  refuse(command, why) {
    this.refused.push({ command, why, nanos: this.nanos });
    this.fault(`flash ${hex(command)}: ${why}`);
  }

  select() {
    this.selected = true;
    this.received = [];
    this.ignoring = false;
  }

  deselect() {
    if (!this.selected) return;
    this.selected = false;
    const bytes = this.received;
    if (bytes.length === 0 || this.ignoring) return;
    this.commandsSeen.push(bytes[0]);
    this.execute(bytes);
  }

  // One byte each way; the flash drives its output from the bytes it has already heard.
  exchange(byteIn) {
    if (!this.selected) return 0xff;
    const index = this.received.length;
    this.received.push(byteIn);
    const command = this.received[0];
    if (this.ignoring) return 0xff;
    if (index === 0) {
      if (!ANSWERED.has(command)) {
        this.ignoring = true;
        this.fault(`flash command ${hex(command)} is not one the flash model answers`);
      } else if (command !== READ_STATUS_1 && this.busy) {
        this.ignoring = true;
        this.refuse(command, `sent while the flash is BUSY with a ${this.operation.kind} ` +
          `(${((this.operation.endsAt - this.nanos) / 1e6).toFixed(3)} ms left); only 05h is answered`);
      }
      return 0xff;
    }
    switch (command) {
      case READ_DATA: {
        if (index < 4) return 0xff;
        return this.contents[(this.addressOf(this.received) + (index - 4)) % FLASH_SIZE];
      }
      case READ_STATUS_1:
        return this.status;
      case READ_UNIQUE_ID: {
        const at = index - 1 - UNIQUE_ID_DUMMY_BYTES;
        return at >= 0 && at < this.uniqueId.length ? this.uniqueId[at] : 0xff;
      }
      case READ_JEDEC_ID:
        return index - 1 < JEDEC_ID.length ? JEDEC_ID[index - 1] : 0xff;
      default:
        return 0xff;
    }
  }

  addressOf(bytes) {
    return ((bytes[1] << 16) | (bytes[2] << 8) | bytes[3]) % FLASH_SIZE;
  }

  // What the part does as chip select rises after `bytes`.
  execute(bytes) {
    const [command] = bytes;
    switch (command) {
      case WRITE_ENABLE:
      case WRITE_DISABLE:
        if (bytes.length !== 1) {
          this.refuse(command, `chip select rose after ${bytes.length} bytes, not 1; ignored`);
          return;
        }
        this.writeEnabled = command === WRITE_ENABLE;
        return;
      case PAGE_PROGRAM:
        if (bytes.length < 5 || bytes.length > 4 + PAGE_SIZE) {
          this.refuse(command, `chip select rose after ${bytes.length} bytes; a page program ` +
            `takes the command, 3 address bytes and 1 to ${PAGE_SIZE} data bytes; ignored`);
          return;
        }
        this.startOperation(command, bytes);
        return;
      case SECTOR_ERASE:
      case BLOCK_ERASE:
        if (bytes.length !== 4) {
          this.refuse(command, `chip select rose after ${bytes.length} bytes, not 4 (the command ` +
            'and 3 address bytes); ignored');
          return;
        }
        this.startOperation(command, bytes);
        return;
      default:
    }
  }

  startOperation(command, bytes) {
    const operation = OPERATIONS[command];
    if (!this.writeEnabled) {
      this.refuse(command, `${operation.kind} without write enable (06h) first; ignored`);
      return;
    }
    const address = this.addressOf(bytes);
    const region = address - (address % operation.size);
    const after = this.contents.slice(region, region + operation.size);
    let order = null;
    if (command === PAGE_PROGRAM) {
      const data = bytes.slice(4);
      order = data.map((_, i) => (address + i) % PAGE_SIZE);
      data.forEach((byte, i) => { after[order[i]] &= byte; });
    } else {
      after.fill(0xff);
    }
    const startedAt = this.nanos;
    const entry = this.journal.begin({
      kind: operation.kind, address: region, after, order, startedAt,
      endsAt: startedAt + this.timing[operation.time],
    });
    this.contents.set(after, region);
    this.operation = entry;
    for (const listener of this.changeListeners) listener(region, after.length);
    for (const listener of this.operationListeners) listener(entry);
  }

  // Power leaves the part (or the chip restarts under it while BUSY): an operation under way
  // leaves its region undefined. Returns its journal entry, or null when the part was idle.
  powerCut({ variant = this.cutVariant, cause = 'power-cut' } = {}) {
    checkVariant(variant);
    this.settle();
    const entry = this.operation;
    this.operation = null;
    this.writeEnabled = false;
    this.selected = false;
    this.received = [];
    if (!entry) return null;
    this.contents.set(this.journal.cut(entry, variant, cause, this.nanos), entry.address);
    return entry;
  }
}

module.exports = {
  SerialFlash, TIMINGS, FLASH_SIZE, PAGE_SIZE, SECTOR_SIZE, BLOCK_SIZE, STATUS_BUSY, STATUS_WEL,
  COMMANDS: Object.freeze({
    READ_DATA, READ_STATUS_1, WRITE_ENABLE, WRITE_DISABLE, PAGE_PROGRAM, SECTOR_ERASE,
    BLOCK_ERASE, READ_UNIQUE_ID, READ_JEDEC_ID, CONTINUOUS_READ_RESET,
  }),
};
