'use strict';
// The chip's path to its flash: the XIP SSI (a DW_apb_ssi), the QSPI pins' IO block with its
// chip-select override, and the 25-series serial flash behind them (serial-flash.js).
//
// Execute-in-place reads go straight to the flash contents, but only while the SSI, the pins
// and chip select are set up the way the 03h read needs, the part is not BUSY with a program
// or erase, and the page read was not changed since the last flash_flush_cache through a
// cached alias; any other flash read is a fault, because on silicon it would fetch garbage,
// stale cache lines or hang the bus. Stores to the flash window are faults too. With XIP off
// the SSI talks to the flash one frame at a time: the flash hears bytes only while chip select
// is low, and a command is acted on as chip select rises.
//
// Reads through XIP cost their wire time (xip-cache.js): the XIP cache is modelled by its size
// and line, and a miss stalls the core for the 03h frame at the SSI's current SCK.
//
// `flash` (the SerialFlash) carries the journal of programs and erases and `powerCut`;
// `transaction(bytes, readCount)` is one chip-select-framed command, as the boot ROM's serial
// functions send them; `serialProblem()` says why they cannot run (null when they can).

const { BasePeripheral } = require('rp2040js');
const { SerialFlash, COMMANDS, PAGE_SIZE } = require('./serial-flash');
const { XipCache } = require('./xip-cache');

const FLASH_BASE = 0x10000000;
const FLASH_WINDOW_END = 0x14000000;

// SSI registers (RP2040 datasheet, XIP SSI).
const CTRLR0 = 0x00;
const CTRLR1 = 0x04;
const SSIENR = 0x08;
const SER = 0x10;
const BAUDR = 0x14;
const TXFTLR = 0x18;
const RXFTLR = 0x1c;
const TXFLR = 0x20;
const RXFLR = 0x24;
const SR = 0x28;
const IMR = 0x2c;
const ISR = 0x30;
const RISR = 0x34;
const ICR = 0x48;
const DMACR = 0x4c;
const IDR = 0x58;
const SSI_VERSION_ID = 0x5c;
const DR0 = 0x60;
const DR_LAST = 0xec;
const RX_SAMPLE_DLY = 0xf0;
const SPI_CTRLR0 = 0xf4;
const TXD_DRIVE_EDGE = 0xf8;

const SR_TFNF = 1 << 1;
const SR_TFE = 1 << 2;
const SR_RFNE = 1 << 3;
const SR_RFF = 1 << 4;
const FIFO_DEPTH = 16;

const TMOD_TX_AND_RX = 0;
const TMOD_EEPROM_READ = 3;
const tmod = (ctrlr0) => (ctrlr0 >>> 8) & 3;
const dfs32 = (ctrlr0) => (ctrlr0 >>> 16) & 0x1f;
const spiFrf = (ctrlr0) => (ctrlr0 >>> 21) & 3;

// Registers the DW_apb_ssi only takes while SSIENR is 0.
const WRITABLE_WHILE_DISABLED_ONLY = new Set([CTRLR0, CTRLR1, BAUDR, SER, SPI_CTRLR0,
  RX_SAMPLE_DLY, TXD_DRIVE_EDGE, TXFTLR, RXFTLR]);

// IO_QSPI: six pins (SCLK, SS, SD0..SD3), STATUS and CTRL per pin.
const QSPI_PIN_COUNT = 6;
const QSPI_SS = 1;
const FUNCSEL_XIP = 0;
const FUNCSEL_NULL = 0x1f;
const OUTOVER_NORMAL = 0;
const OUTOVER_LOW = 2;
const OUTOVER_HIGH = 3;
const ctrlFuncsel = (ctrl) => ctrl & 0x1f;
const ctrlOutover = (ctrl) => (ctrl >>> 8) & 3;

// Flash commands the SSI side sends itself.
const { READ_DATA } = COMMANDS;

function hex(value, digits = 2) {
  return `0x${(value >>> 0).toString(16).padStart(digits, '0')}`;
}

class XipSsi extends BasePeripheral {
  constructor(rp2040, link) {
    super(rp2040, 'SSI');
    this.link = link;
    this.powerOn();
  }

  powerOn() {
    this.ctrlr0 = 0x07 << 16; // DFS_32 = 7 (8-bit frames), TX and RX
    this.ctrlr1 = 0;
    this.ssienr = 0;
    this.ser = 0;
    this.baudr = 0;
    this.txftlr = 0;
    this.rxftlr = 0;
    this.imr = 0x3f;
    this.dmacr = 0;
    this.rxSampleDelay = 0;
    this.txdDriveEdge = 0;
    this.spiCtrlr0 = 0x03000000 | (2 << 8); // XIP_CMD 03h, 8-bit instruction
    this.rxFifo = [];
  }

  get enabled() {
    return (this.ssienr & 1) !== 0;
  }

  readUint32(offset) {
    if (offset >= DR0 && offset <= DR_LAST) {
      if (this.rxFifo.length === 0) {
        this.warn('DR0 read with the receive FIFO empty (underflow)');
        return 0;
      }
      return this.rxFifo.shift();
    }
    switch (offset) {
      case CTRLR0: return this.ctrlr0;
      case CTRLR1: return this.ctrlr1;
      case SSIENR: return this.ssienr;
      case SER: return this.ser;
      case BAUDR: return this.baudr;
      case TXFTLR: return this.txftlr;
      case RXFTLR: return this.rxftlr;
      case TXFLR: return 0; // frames leave at once
      case RXFLR: return this.rxFifo.length;
      case SR:
        return SR_TFNF | SR_TFE | (this.rxFifo.length > 0 ? SR_RFNE : 0) |
          (this.rxFifo.length >= FIFO_DEPTH ? SR_RFF : 0);
      case IMR: return this.imr;
      case ISR: case RISR: case ICR: return 0;
      case DMACR: return this.dmacr;
      case IDR: return 0x51535049;
      case SSI_VERSION_ID: return 0x3430312a;
      case RX_SAMPLE_DLY: return this.rxSampleDelay;
      case SPI_CTRLR0: return this.spiCtrlr0;
      case TXD_DRIVE_EDGE: return this.txdDriveEdge;
      default: return super.readUint32(offset);
    }
  }

  writeUint32(offset, value) {
    if (this.enabled && WRITABLE_WHILE_DISABLED_ONLY.has(offset)) {
      this.warn(`write to ${hex(offset)} while the SSI is enabled is ignored by the SSI`);
      return;
    }
    if (offset >= DR0 && offset <= DR_LAST) {
      this.transmit(value);
      return;
    }
    switch (offset) {
      case CTRLR0: this.ctrlr0 = value & 0x017fffff; break;
      case CTRLR1: this.ctrlr1 = value & 0xffff; break;
      case SSIENR:
        this.ssienr = value & 1;
        if (!this.enabled) this.rxFifo = []; // disabling flushes both FIFOs
        break;
      case SER: this.ser = value & 1; break;
      case BAUDR: this.baudr = value & 0xffff; break;
      case TXFTLR: this.txftlr = value & 0xff; break;
      case RXFTLR: this.rxftlr = value & 0xff; break;
      case IMR: this.imr = value & 0x3f; break;
      case DMACR: this.dmacr = value & 3; break;
      case RX_SAMPLE_DLY: this.rxSampleDelay = value & 0xff; break;
      case SPI_CTRLR0: this.spiCtrlr0 = value >>> 0; break;
      case TXD_DRIVE_EDGE: this.txdDriveEdge = value & 0xff; break;
      default: super.writeUint32(offset, value);
    }
    this.link.configurationChanged();
  }

  // A frame pushed in serial mode goes out at once and its answer lands in the RX FIFO.
  transmit(value) {
    if (!this.enabled) {
      this.warn('DR0 written while the SSI is disabled');
      return;
    }
    if (tmod(this.ctrlr0) !== TMOD_TX_AND_RX || spiFrf(this.ctrlr0) !== 0 ||
        dfs32(this.ctrlr0) !== 7) {
      this.warn(`DR0 written outside 8-bit standard SPI transmit-and-receive mode ` +
        `(CTRLR0 ${hex(this.ctrlr0, 8)})`);
      return;
    }
    if (this.ser === 0 || this.baudr === 0) {
      this.warn('DR0 written with no slave selected in SER or SCK stopped (BAUDR 0)');
      return;
    }
    if (this.rxFifo.length >= FIFO_DEPTH) {
      this.warn('SSI receive FIFO overrun');
      return;
    }
    this.rxFifo.push(this.link.exchangeFrame(value & 0xff));
  }
}

// IO_QSPI: the pins' function select and overrides; only the chip select's output override is
// acted on.
class IoQspi extends BasePeripheral {
  constructor(rp2040, link) {
    super(rp2040, 'IO_QSPI');
    this.link = link;
    this.powerOn();
  }

  powerOn() {
    this.ctrl = new Array(QSPI_PIN_COUNT).fill(FUNCSEL_NULL);
  }

  readUint32(offset) {
    const pin = offset >>> 3;
    if (pin < QSPI_PIN_COUNT) {
      if (offset & 4) return this.ctrl[pin];
      // STATUS: the chip select's output level, the rest not modelled.
      return pin === QSPI_SS && !this.link.flash.selected ? 1 << 9 : 0;
    }
    return super.readUint32(offset);
  }

  writeUint32(offset, value) {
    const pin = offset >>> 3;
    if (pin < QSPI_PIN_COUNT && offset & 4) {
      this.ctrl[pin] = value & 0x3331f;
      this.link.configurationChanged();
      return;
    }
    super.writeUint32(offset, value);
  }
}

class QspiFlash {
  // `flash`: options for the part (SerialFlash: timing, cutVariant, seed).
  constructor(board, { uniqueId, flash = {} }) {
    this.board = board;
    const mcu = board.mcu;
    this.mcu = mcu;
    this.flash = new SerialFlash(mcu.flash, uniqueId,
      (message) => board.fault('FLASH', message), { clock: board.clock, ...flash });
    this.ssi = new XipSsi(mcu, this);
    this.io = new IoQspi(mcu, this);
    mcu.peripherals[0x18000] = this.ssi;
    this.xipReady = false;
    this.whyNotXip = 'not configured';
    // Pages a program or erase changed since the XIP cache was last flushed: a cached read of
    // one may return what the cache held before.
    this.stalePages = new Uint8Array(mcu.flash.length / PAGE_SIZE);
    this.staleCount = 0;
    this.flash.onChange((address, length) => this.markStale(address, length));
    this.flash.onOperation(() => { this.xipOpen = false; });
    this.xipOpen = false; // XIP set up, the part idle, no stale page: reads need no look
    this.cache = new XipCache();
    this.guardFlashWindow();
  }

  // What the boot ROM leaves after its own flash probing: pins on XIP, the SSI reading with 03h.
  asLeftByBootRom() {
    this.io.ctrl.fill(FUNCSEL_XIP);
    this.enterCommandXip();
  }

  // The ROM's connect_internal_flash: QSPI pins to their XIP function, overrides off.
  connectInternalFlash() {
    this.io.ctrl.fill(FUNCSEL_XIP);
    this.configurationChanged();
  }

  // The ROM's flash_exit_xip: the SSI in 8-bit serial mode at clk_sys / 6, chip select forced
  // high through IO_QSPI until the caller drives it.
  exitXip() {
    const ssi = this.ssi;
    ssi.ssienr = 0;
    ssi.rxFifo = [];
    ssi.baudr = 6;
    ssi.ctrlr0 = (7 << 16) | (TMOD_TX_AND_RX << 8);
    ssi.ser = 1;
    ssi.ssienr = 1;
    this.setSsOverride(OUTOVER_HIGH);
    this.configurationChanged();
  }

  // The ROM's flash_flush_cache: flushes the XIP cache (modelled only as the pages written
  // since the last flush) and gives chip select back to the SSI.
  flushCache() {
    this.cache.flush();
    this.forgetStale();
    this.setSsOverride(OUTOVER_NORMAL);
    this.configurationChanged();
  }

  // A chip restart empties the cache with the rest of the XIP block.
  chipRestarted() {
    this.cache.flush();
    this.forgetStale();
    this.configurationChanged();
  }

  markStale(address, length) {
    for (let page = address / PAGE_SIZE; page < (address + length) / PAGE_SIZE; page++) {
      if (!this.stalePages[page]) {
        this.stalePages[page] = 1;
        this.staleCount++;
      }
    }
    this.xipOpen = false;
  }

  forgetStale() {
    if (this.staleCount === 0) return;
    this.stalePages.fill(0);
    this.staleCount = 0;
  }

  // Why the ROM's serial flash functions cannot drive the flash now, or null: the pins must be
  // on their XIP function (connect_internal_flash) and the SSI in 8-bit standard SPI, transmit
  // and receive (flash_exit_xip).
  serialProblem() {
    const { ssi, io, board } = this;
    if (!board.resets.isOutOfReset('IO_QSPI') || !board.resets.isOutOfReset('PADS_QSPI')) {
      return 'IO_QSPI or PADS_QSPI is held in reset';
    }
    if (io.ctrl.some((ctrl) => ctrlFuncsel(ctrl) !== FUNCSEL_XIP)) {
      return 'a QSPI pin is not on its XIP function (connect_internal_flash not called)';
    }
    if (!ssi.enabled || tmod(ssi.ctrlr0) !== TMOD_TX_AND_RX || spiFrf(ssi.ctrlr0) !== 0 ||
        dfs32(ssi.ctrlr0) !== 7 || ssi.ser === 0 || ssi.baudr === 0) {
      return 'XIP is still on: the SSI is not in 8-bit serial mode (flash_exit_xip not called)';
    }
    return null;
  }

  // One command framed by chip select, as the ROM's serial functions send it; returns the
  // `readCount` bytes the part answers after `bytes`.
  transaction(bytes, readCount = 0) {
    const { flash } = this;
    flash.select();
    for (const byte of bytes) flash.exchange(byte);
    const answer = [];
    for (let i = 0; i < readCount; i++) answer.push(flash.exchange(0));
    flash.deselect();
    return answer;
  }

  // The ROM's flash_enter_cmd_xip: XIP with the slow 03h command, 24-bit address.
  enterCommandXip() {
    const ssi = this.ssi;
    ssi.ssienr = 0;
    ssi.rxFifo = [];
    if (ssi.baudr === 0) ssi.baudr = 6;
    ssi.ctrlr0 = (31 << 16) | (TMOD_EEPROM_READ << 8);
    ssi.ctrlr1 = 0;
    ssi.ser = 1;
    ssi.spiCtrlr0 = (READ_DATA << 24) | (2 << 8) | (6 << 2);
    ssi.ssienr = 1;
    this.configurationChanged();
  }

  // How the boot ROM reads the boot block: an 03h read on the wire, with chip select held.
  readThroughSsi(address, length) {
    const { flash } = this;
    flash.select();
    for (const byte of [READ_DATA, (address >>> 16) & 0xff, (address >>> 8) & 0xff, address & 0xff]) {
      flash.exchange(byte);
    }
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; i++) bytes[i] = flash.exchange(0);
    flash.deselect();
    return bytes;
  }

  setSsOverride(outover) {
    const ctrl = this.io.ctrl[QSPI_SS];
    this.io.ctrl[QSPI_SS] = (ctrl & ~(3 << 8)) | (outover << 8);
  }

  // Chip select follows the IO override where one is set, else the SSI, which in serial mode
  // frames each byte on its own (its FIFO empties at once in this model).
  exchangeFrame(byte) {
    const outover = ctrlOutover(this.io.ctrl[QSPI_SS]);
    if (outover === OUTOVER_LOW) return this.flash.exchange(byte);
    if (outover === OUTOVER_HIGH) return 0xff;
    this.flash.select();
    const answer = this.flash.exchange(byte);
    this.flash.deselect();
    return answer;
  }

  configurationChanged() {
    const outover = ctrlOutover(this.io.ctrl[QSPI_SS]);
    if (outover === OUTOVER_LOW && !this.flash.selected) this.flash.select();
    else if (outover !== OUTOVER_LOW && this.flash.selected) this.flash.deselect();
    this.whyNotXip = this.xipProblem();
    this.xipReady = this.whyNotXip === null;
    this.xipOpen = this.xipReady && !this.flash.busy && this.staleCount === 0;
  }

  xipProblem() {
    const { ssi, io, board } = this;
    if (!board.resets.isOutOfReset('IO_QSPI') || !board.resets.isOutOfReset('PADS_QSPI')) {
      return 'IO_QSPI or PADS_QSPI is held in reset';
    }
    if (io.ctrl.some((ctrl) => ctrlFuncsel(ctrl) !== FUNCSEL_XIP)) {
      return 'a QSPI pin is not on its XIP function';
    }
    if (ctrlOutover(io.ctrl[QSPI_SS]) !== OUTOVER_NORMAL) return 'chip select is overridden';
    if (!ssi.enabled) return 'the SSI is disabled';
    if (tmod(ssi.ctrlr0) !== TMOD_EEPROM_READ) return 'the SSI is not in EEPROM-read mode';
    if (ssi.ser === 0) return 'no slave is selected in SER';
    if (ssi.baudr === 0 || ssi.baudr & 1) return `SCKDV ${ssi.baudr} is not a usable even divider`;
    if (spiFrf(ssi.ctrlr0) !== 0 || dfs32(ssi.ctrlr0) !== 31) {
      return 'the SSI is not set for 32-bit standard SPI frames';
    }
    const spi = ssi.spiCtrlr0;
    const command = spi >>> 24;
    const addressNibbles = (spi >>> 2) & 0xf;
    const instructionLength = (spi >>> 8) & 3;
    const waitCycles = (spi >>> 11) & 0x1f;
    if (command !== READ_DATA || addressNibbles !== 6 || instructionLength !== 2 ||
        waitCycles !== 0 || (spi & 3) !== 0) {
      return `SPI_CTRLR0 ${hex(spi, 8)} is not a 03h read with an 8-bit command and a ` +
        '24-bit address';
    }
    return null;
  }

  // Why a read at `address` in the flash window would not return the flash's contents, or null.
  // The XIP_NOCACHE aliases (0x12000000 up) bypass the cache, so only the cached ones can be
  // stale.
  readProblem(address) {
    if (!this.xipReady) return `XIP is unusable: ${this.whyNotXip}`;
    if (this.flash.busy) {
      return `the flash is BUSY with a ${this.flash.operation.kind} and answers no read`;
    }
    const offset = address & 0xffffff;
    if (address < 0x12000000 && offset < this.mcu.flash.length &&
        this.stalePages[Math.floor(offset / PAGE_SIZE)]) {
      return 'the page was programmed or erased since the XIP cache was last flushed ' +
        '(flash_flush_cache), so the cache may still hold its old bytes';
    }
    return null;
  }

  // Every load or instruction fetch from the flash window passes here first; stores are refused
  // outright (the flash changes only by commands).
  guardFlashWindow() {
    const mcu = this.mcu;
    const core = mcu.core;
    const { cache, ssi } = this;
    // One core access at a time: rp2040js serves a 16-bit read of an alias through a 32-bit one,
    // which must not be charged twice.
    let inAccess = false;
    const check = (address) => {
      if (address < FLASH_BASE || address >= FLASH_WINDOW_END) return;
      if (!inAccess) core.cycles += cache.stallCycles(address, ssi.baudr);
      if (this.xipOpen) return;
      const problem = this.readProblem(address);
      if (problem === null) {
        this.xipOpen = this.xipReady && !this.flash.busy && this.staleCount === 0;
        return;
      }
      this.board.fault('XIP', `flash read at ${hex(address, 8)} while ${problem} ` +
        `(PC ${hex(mcu.core.PC, 8)})`);
    };
    for (const name of ['readUint8', 'readUint16', 'readUint32']) {
      const original = mcu[name].bind(mcu);
      mcu[name] = (address) => {
        check(address >>> 0);
        if (inAccess) return original(address);
        inAccess = true;
        try {
          return original(address);
        } finally {
          inAccess = false;
        }
      };
    }
    for (const name of ['writeUint8', 'writeUint16', 'writeUint32']) {
      const original = mcu[name].bind(mcu);
      mcu[name] = (address, value) => {
        const at = address >>> 0;
        if (at >= FLASH_BASE && at < FLASH_WINDOW_END) {
          this.board.fault('XIP', `store to the flash window at ${hex(at, 8)} ` +
            `(PC ${hex(mcu.core.PC, 8)}); flash changes only through program and erase commands`);
          return;
        }
        original(address, value);
      };
    }
  }
}

function uniqueIdBytes(uniqueId) {
  const text = typeof uniqueId === 'bigint' ? uniqueId.toString(16).padStart(16, '0') : uniqueId;
  if (!/^[0-9a-fA-F]{16}$/.test(text)) throw new Error(`flash unique ID ${text}: 16 hex digits`);
  return Uint8Array.from(text.match(/../g), (pair) => parseInt(pair, 16));
}

module.exports = { QspiFlash, IoQspi, SerialFlash, uniqueIdBytes, FLASH_BASE };
