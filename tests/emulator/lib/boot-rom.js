'use strict';
// A stand-in for the RP2040 boot ROM: its flash boot, and its public function table.
//
// Flash boot as the datasheet describes it: the first 256 bytes of flash are read through the
// SSI, their CRC-32 (polynomial 0x04C11DB7, initial 0xFFFFFFFF, not reflected, no final xor)
// over bytes 0..251 must equal the word at 252, and then they are copied to SRAM at 0x20041F00
// and entered there in Thumb state. A wrong seal falls back to USB boot, which here means the
// core stops and `usbBoot` says why.
//
// The ROM's header is laid out as on silicon (magic 'M', 'u', 0x01 and version at 0x10;
// halfword pointers to the function table, the data table and rom_table_lookup at 0x14, 0x16
// and 0x18), with the function table in the datasheet's format: pairs of halfwords, a
// two-character code and a Thumb function address, ending in code 0. Each function is a
// two-instruction stub, `bkpt #n; bx lr`: the breakpoint hands over to JavaScript, which does
// what the ROM function does and sets r0, and the stub returns to the caller.
//
// flash_range_erase and flash_range_program (boot-rom-flash.js) take the part's own time: while
// the flash is BUSY the core stays on the stub's breakpoint, which spends the wait on the
// board's timeline a stretch at a time (never past the next alarm) and polls the part again,
// so the watchdog, other alarms and power cuts happen inside the call. `calls` entries get
// `returnedAt` when such a call returns; a chip restart abandons a call under way.

const { flashRangeErase, flashRangeProgram } = require('./boot-rom-flash');

const BOOT2_SRAM = 0x20041f00;
const BOOT2_SIZE = 256;
const SRAM_END = 0x20042000;
const ROM_VERSION_B2 = 3;

function crc32Boot(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte << 24;
    for (let bit = 0; bit < 8; bit++) {
      crc = crc & 0x80000000 ? (crc << 1) ^ 0x04c11db7 : crc << 1;
    }
  }
  return crc >>> 0;
}

const code = (c1, c2) => c1.charCodeAt(0) | (c2.charCodeAt(0) << 8);
const NANOS_PER_SECOND = 1e9;

// Layout of the stand-in's 16 KiB.
const LAYOUT = {
  header: 0x10,
  functionTable: 0x40,
  dataTable: 0x100,
  stubs: 0x200,
};

class BootRom {
  constructor(board) {
    this.board = board;
    this.mcu = board.mcu;
    this.calls = []; // every ROM function the firmware called, in order
    this.usbBoot = null; // set when the chip went to its USB boot loader
    this.functions = [
      { code: code('U', 'B'), name: 'reset_usb_boot', run: (r) => this.resetUsbBoot(r) },
      { code: code('I', 'F'), name: 'connect_internal_flash', run: () => board.qspi.connectInternalFlash() },
      { code: code('E', 'X'), name: 'flash_exit_xip', run: () => board.qspi.exitXip() },
      { code: code('F', 'C'), name: 'flash_flush_cache', run: () => board.qspi.flushCache() },
      { code: code('C', 'X'), name: 'flash_enter_cmd_xip', run: () => board.qspi.enterCommandXip() },
      { code: code('R', 'E'), name: 'flash_range_erase', run: (r, lr) => flashRangeErase(board, r, lr) },
      { code: code('R', 'P'), name: 'flash_range_program', run: (r, lr) => flashRangeProgram(board, r, lr) },
    ];
    this.running = null; // a call still waiting on the flash: { fn, steps, call }
    this.lookupBreak = 0x7f;
    this.build();
    this.mcu.onBreak = (imm) => this.breakpoint(imm);
  }

  build() {
    const bytes = new Uint8Array(this.mcu.bootrom.length * 4);
    const view = new DataView(bytes.buffer);
    const stubAt = (index) => LAYOUT.stubs + index * 4;
    const writeStub = (at, imm) => {
      view.setUint16(at, 0xbe00 | imm, true); // bkpt #imm
      view.setUint16(at + 2, 0x4770, true); // bx lr
    };
    // The ROM's vectors: an initial stack and a reset entry that just waits.
    view.setUint32(0, SRAM_END, true);
    view.setUint32(4, (LAYOUT.stubs - 4) | 1, true);
    view.setUint16(LAYOUT.stubs - 4, 0xbf30, true); // wfi
    view.setUint16(LAYOUT.stubs - 2, 0xe7fd, true); // b . - 2
    bytes.set([0x4d, 0x75, 0x01, ROM_VERSION_B2], LAYOUT.header);
    view.setUint16(0x14, LAYOUT.functionTable, true);
    view.setUint16(0x16, LAYOUT.dataTable, true);
    this.functions.forEach((fn, index) => {
      fn.address = stubAt(index);
      writeStub(fn.address, index);
      view.setUint16(LAYOUT.functionTable + index * 4, fn.code, true);
      view.setUint16(LAYOUT.functionTable + index * 4 + 2, fn.address | 1, true);
    });
    view.setUint16(LAYOUT.functionTable + this.functions.length * 4, 0, true);
    view.setUint16(LAYOUT.dataTable, 0, true);
    const lookup = stubAt(this.functions.length);
    writeStub(lookup, this.lookupBreak);
    view.setUint16(0x18, lookup | 1, true);
    this.lookupAddress = lookup;
    const words = new Uint32Array(bytes.buffer);
    this.mcu.bootrom.set(words);
  }

  breakpoint(imm) {
    const core = this.mcu.core;
    const at = (core.PC - 2) >>> 0;
    if (at === this.lookupAddress && imm === this.lookupBreak) {
      core.registers[0] = this.lookup(core.registers[0], core.registers[1]);
      return;
    }
    if (this.running && at === this.running.fn.address) {
      this.resume();
      return;
    }
    const fn = this.functions[imm];
    if (!fn || at !== fn.address) {
      this.board.fault('CORE', `breakpoint #${imm} at 0x${at.toString(16)}`);
      return;
    }
    const args = [0, 1, 2, 3].map((i) => core.registers[i] >>> 0);
    const call = { name: fn.name, args, nanos: this.board.nanos };
    this.calls.push(call);
    if (!core.PM) {
      // The flash functions leave XIP off while they run; an interrupt then would fetch its
      // handler from flash. The ROM expects its callers to have masked them.
      if (fn.name !== 'reset_usb_boot' && fn.name !== 'flash_enter_cmd_xip') {
        this.board.fault('ROM', `${fn.name} called with interrupts enabled`);
      }
    }
    const steps = fn.run(Array.from(args), core.LR >>> 0);
    if (steps && typeof steps.next === 'function') {
      this.running = { fn, steps, call };
      this.resume();
      return;
    }
    core.registers[0] = 0;
  }

  // Runs a flash call on to its next wait. The core stays on the breakpoint and is charged the
  // wait, up to the next alarm, so anything due meanwhile happens at its own time.
  resume() {
    const core = this.mcu.core;
    const { value: waitNanos, done } = this.running.steps.next();
    if (done) {
      this.running.call.returnedAt = this.board.nanos;
      this.running = null;
      core.registers[0] = 0;
      return;
    }
    const clock = this.board.clock;
    const nanos = clock.nextAlarm ? Math.max(0, Math.min(waitNanos, clock.nanosToNextAlarm))
      : waitNanos;
    core.cycles += Math.ceil((nanos * this.mcu.clkSys) / NANOS_PER_SECOND);
    core.PC = this.running.fn.address;
  }

  // The chip restarted or lost power: a call under way is gone with the core's state.
  abandon() {
    this.running = null;
  }

  // rom_table_lookup(table, code): walks the halfword pairs the way the ROM does.
  lookup(table, wanted) {
    const mcu = this.mcu;
    if (table !== LAYOUT.functionTable && table !== LAYOUT.dataTable) {
      this.board.fault('ROM', `rom_table_lookup given 0x${table.toString(16)}, not a ROM table`);
      return 0;
    }
    for (let at = table; ; at += 4) {
      const entry = mcu.readUint16(at);
      if (entry === 0) return 0;
      if (entry === (wanted & 0xffff)) return mcu.readUint16(at + 2);
    }
  }

  resetUsbBoot(registers) {
    this.usbBoot = {
      reason: 'reset_usb_boot', gpioActivityMask: registers[0] >>> 0,
      disableInterfaceMask: registers[1] >>> 0, nanos: this.board.nanos,
    };
    this.board.haltInUsbBoot();
  }

  // The flash boot path, from the chip coming out of reset to boot2's first instruction.
  bootFromFlash() {
    const board = this.board;
    board.resets.releaseAtOnce(['IO_QSPI', 'PADS_QSPI']);
    board.qspi.asLeftByBootRom();
    const block = board.qspi.readThroughSsi(0, BOOT2_SIZE);
    const seal = new DataView(block.buffer).getUint32(BOOT2_SIZE - 4, true);
    const crc = crc32Boot(block.subarray(0, BOOT2_SIZE - 4));
    if (seal !== crc) {
      this.usbBoot = {
        reason: 'bad boot block seal',
        detail: `CRC 0x${crc.toString(16)}, sealed 0x${seal.toString(16)}`,
        nanos: board.nanos,
      };
      board.haltInUsbBoot();
      return false;
    }
    board.mcu.sram.set(block, BOOT2_SRAM - 0x20000000);
    const core = board.mcu.core;
    core.VTOR = 0;
    core.SP = BOOT2_SRAM;
    core.LR = (LAYOUT.stubs - 4) | 1; // a boot block that returns lands in the ROM's wait
    core.PC = BOOT2_SRAM;
    return true;
  }
}

module.exports = { BootRom, crc32Boot, BOOT2_SRAM, code };
