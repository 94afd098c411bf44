'use strict';
// The chip's path to its flash: the XIP SSI (a DW_apb_ssi), the QSPI pins' IO block with its
// chip-select override, and a 25-series serial flash behind them.
//
// Execute-in-place reads go straight to the flash contents, but only while the SSI, the pins
// and chip select are set up the way the 03h read needs; any flash access while they are not
// is a fault, because on silicon it would fetch garbage or hang the bus. With XIP off the SSI
// talks to the flash one frame at a time: the flash hears bytes only while chip select is low,
// and answers the commands the images and the boot ROM stand-in send (03h, 05h, 4Bh, 9Fh, FFh);
// any other command is a fault.

const { BasePeripheral } = require('rp2040js');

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

// Flash commands.
const READ_DATA = 0x03;
const READ_STATUS_1 = 0x05;
const READ_UNIQUE_ID = 0x4b;
const READ_JEDEC_ID = 0x9f;
const CONTINUOUS_READ_RESET = 0xff;
// W25Q16JV: Winbond, SPI NOR, 16 Mbit.
const JEDEC_ID = [0xef, 0x40, 0x15];
const UNIQUE_ID_DUMMY_BYTES = 4;

function hex(value, digits = 2) {
  return `0x${(value >>> 0).toString(16).padStart(digits, '0')}`;
}

// The flash chip as the SSI sees it: bytes in while selected, a byte out for each.
class SerialFlash {
  constructor(contents, uniqueId, fault) {
    this.contents = contents;
    this.uniqueId = uniqueId; // 8 bytes, most significant first
    this.fault = fault;
    this.selected = false;
    this.commandsSeen = [];
  }

  select() {
    this.selected = true;
    this.received = [];
  }

  deselect() {
    if (this.selected && this.received.length > 0) this.commandsSeen.push(this.received[0]);
    this.selected = false;
  }

  // One byte each way; the flash drives its output from the bytes it has already heard.
  exchange(byteIn) {
    if (!this.selected) return 0xff;
    const index = this.received.length;
    this.received.push(byteIn);
    const command = this.received[0];
    if (index === 0) {
      if (![READ_DATA, READ_STATUS_1, READ_UNIQUE_ID, READ_JEDEC_ID, CONTINUOUS_READ_RESET]
        .includes(command)) {
        this.fault(`flash command ${hex(command)} is not one the flash model answers`);
      }
      return 0xff;
    }
    switch (command) {
      case READ_DATA: {
        if (index < 4) return 0xff;
        const r = this.received;
        const address = ((r[1] << 16) | (r[2] << 8) | r[3]) + (index - 4);
        return this.contents[address % this.contents.length];
      }
      case READ_STATUS_1:
        return 0x00; // not busy, not write-enabled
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
  constructor(board, { uniqueId }) {
    this.board = board;
    const mcu = board.mcu;
    this.mcu = mcu;
    this.flash = new SerialFlash(mcu.flash, uniqueId,
      (message) => board.fault('FLASH', message));
    this.ssi = new XipSsi(mcu, this);
    this.io = new IoQspi(mcu, this);
    mcu.peripherals[0x18000] = this.ssi;
    this.xipReady = false;
    this.whyNotXip = 'not configured';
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

  // The ROM's flash_flush_cache: flushes the XIP cache (there is none to model) and gives chip
  // select back to the SSI.
  flushCache() {
    this.setSsOverride(OUTOVER_NORMAL);
    this.configurationChanged();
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

  // Every load or instruction fetch from the flash window passes here first.
  guardFlashWindow() {
    const mcu = this.mcu;
    const check = (address) => {
      if (!this.xipReady && address >= FLASH_BASE && address < FLASH_WINDOW_END) {
        this.board.fault('XIP', `flash read at ${hex(address, 8)} while XIP is unusable: ` +
          `${this.whyNotXip} (PC ${hex(mcu.core.PC, 8)})`);
      }
    };
    for (const name of ['readUint8', 'readUint16', 'readUint32']) {
      const original = mcu[name].bind(mcu);
      mcu[name] = (address) => {
        check(address >>> 0);
        return original(address);
      };
    }
  }
}

function uniqueIdBytes(uniqueId) {
  const text = typeof uniqueId === 'bigint' ? uniqueId.toString(16).padStart(16, '0') : uniqueId;
  if (!/^[0-9a-fA-F]{16}$/.test(text)) throw new Error(`flash unique ID ${text}: 16 hex digits`);
  return Uint8Array.from(text.match(/../g), (pair) => parseInt(pair, 16));
}

module.exports = { QspiFlash, IoQspi, uniqueIdBytes };
