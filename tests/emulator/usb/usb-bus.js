'use strict';
// The wire side of the emulated chip's USB controller in device mode, held to what the bus and
// the silicon do. rp2040js takes a packet the moment the device makes its buffer available and
// never looks at addresses, toggles or frames; this model replaces that part of it:
//
// - the bus runs in 1 ms frames, each opened by a SOF (INTR.DEV_SOF, frame number in SOF_RD,
//   which reading clears); a bus reset holds the bus in SE0 for 10 ms without frames;
// - a packet moves only when the host sends its token, and only if the device answers at the
//   address the host uses: a device that takes its new address early is simply not there;
// - each packet's DATA0/DATA1 must be the one due on its endpoint, both ways;
// - endpoint 0 answers STALL only while EP_STALL_ARM says so too; a SETUP clears EP_STALL_ARM
//   and nothing else, so a buffer armed for an earlier transfer still answers;
// - a buffer control word gets AVAILABLE in a second write, at least clk_sys / clk_usb
//   cycles after the rest of the word (datasheet, buffer control);
// - a bulk IN buffer made available in the last 200 us of a frame is refused (erratum
//   RP2040-E15);
// - the device is on the bus while the controller is enabled with its D+ pull-up on: the host
//   sees it arrive, and resets the bus, when both are set; it sees it leave the moment either
//   goes, as when the controller is put into reset (a watchdog restart does that) or the boot
//   ROM takes it over. Whatever was under way is gone with it.
// Anything the silicon or a real host would refuse throws a UsbViolation, which fails the test.

const FRAME_NANOS = 1e6;
const FRAME_END_GUARD_NANOS = 200e3;
// A host starts no transaction this close to the end of a frame.
const END_OF_FRAME_NANOS = 10e3;
const RESET_NANOS = 10e6;
// A device sees SE0 as a reset after 2.5 us.
const RESET_DETECT_NANOS = 3e3;
const USB_CLOCK_HZ = 48e6;
const MAX_PACKET = 64;

// Controller registers (offsets in USBCTRL_REGS)
const SOF_RD = 0x48;
const MAIN_CTRL = 0x40;
const MAIN_CTRL_CONTROLLER_EN = 1 << 0;
const SIE_CTRL_PULLUP_EN = 1 << 16;
const SIE_SETUP_REC = 1 << 17;
const SIE_BUS_RESET = 1 << 19;
const INTR_DEV_SOF = 1 << 17;
const EP_STALL_ARM_EP0_IN = 1 << 0;
const EP_STALL_ARM_EP0_OUT = 1 << 1;

// DPRAM
const EP_CONTROL_BASE = 0x08;
const BUFFER_CONTROL_BASE = 0x80;
const BUFFER_CONTROL_END = 0x100;
const EP0_BUFFER = 0x100;
const EP_CTRL_ENABLE = 1 << 31;
const EP_CTRL_TYPE_SHIFT = 26;
const TRANSFER_BULK = 2;
const BUF_CTRL_FULL = 1 << 15;
const BUF_CTRL_DATA1 = 1 << 13;
const BUF_CTRL_STALL = 1 << 11;
const BUF_CTRL_AVAILABLE = 1 << 10;
const BUF_CTRL_LENGTH = 0x3ff;

class UsbViolation extends Error {}

function bufferControlOffset(endpoint, out) {
  return BUFFER_CONTROL_BASE + 8 * endpoint + (out ? 4 : 0);
}

function direction(out) {
  return out ? 'OUT' : 'IN';
}

class UsbBus {
  constructor(board) {
    this.board = board;
    this.mcu = board.mcu;
    this.usb = board.mcu.usbCtrl;
    this.view = board.mcu.usbDPRAMView;
    this.address = 0;
    this.attached = false;
    this.inReset = false;
    this.framesRunning = false;
    this.frameStart = 0;
    this.frameNumber = 0;
    this.epoch = 0; // advances with each bus reset: work scheduled before it is dropped
    this.toggles = { in: new Array(16).fill(0), out: new Array(16).fill(0) };
    this.lastWrite = new Map(); // buffer control offset -> { value, cycles }
    this.bufferListeners = []; // (endpoint, out, value) on every buffer control write
    this.frameListeners = [];
    this.onResetDone = null; // the bus is out of reset: the host may enumerate
    this.onResetStart = null;
    this.onDetach = null; // the device left the bus
    this.detaches = []; // { nanos } each time the device left the bus
    this.sofAlarm = board.clock.createAlarm(() => this.startOfFrame());

    const usb = this.usb;
    usb.DPRAMUpdated = (offset, value) => this.dpramWritten(offset, value);
    const read = usb.readUint32.bind(usb);
    usb.readUint32 = (offset) => {
      if (offset === SOF_RD) {
        usb.intRaw &= ~INTR_DEV_SOF;
        usb.checkInterrupts();
        return this.frameNumber & 0x7ff;
      }
      return read(offset);
    };
    const write = usb.writeUint32.bind(usb);
    usb.writeUint32 = (offset, value) => {
      write(offset, value);
      this.pullUpChanged();
    };
    usb.onUSBEnabled = () => this.pullUpChanged();
    // A controller put into reset drops its pull-up without any register write.
    board.resets.onPowerOn('USBCTRL', () => this.pullUpChanged());
    usb.onResetReceived = null;
    usb.onEndpointWrite = null;
    usb.onEndpointRead = null;
  }

  fail(message) {
    throw new UsbViolation(`USB: ${message} (at ${(this.board.nanos / 1e6).toFixed(3)} ms)`);
  }

  // --- Bus states ---------------------------------------------------------------------------

  get pullUpOn() {
    return (this.usb.mainCtrl & MAIN_CTRL_CONTROLLER_EN) !== 0 &&
      (this.usb.sieCtrl & SIE_CTRL_PULLUP_EN) !== 0;
  }

  pullUpChanged() {
    if (this.pullUpOn && !this.attached) {
      this.attached = true;
      this.reset();
    } else if (!this.pullUpOn && this.attached) {
      this.detach();
    }
  }

  // The device is gone from the bus: no frames, no reset, nothing scheduled for it runs.
  detach() {
    this.attached = false;
    this.epoch += 1;
    this.inReset = false;
    this.framesRunning = false;
    this.sofAlarm.cancel();
    this.address = 0;
    this.toggles.in.fill(0);
    this.toggles.out.fill(0);
    this.detaches.push({ nanos: this.board.nanos });
    this.onDetach?.();
  }

  // Drives SE0 for 10 ms: the device sees a reset, the frames stop, every transfer under way is
  // gone. Afterwards frames start again and onResetDone runs.
  reset() {
    if (!this.attached) this.fail('bus reset with no device on the bus');
    this.epoch += 1;
    const epoch = this.epoch;
    this.inReset = true;
    this.framesRunning = false;
    this.sofAlarm.cancel();
    this.address = 0;
    this.toggles.in.fill(0);
    this.toggles.out.fill(0);
    this.onResetStart?.();
    this.board.after(RESET_DETECT_NANOS, () => {
      if (epoch !== this.epoch) return;
      this.usb.sieStatus |= SIE_BUS_RESET;
      this.usb.sieStatusUpdated();
    });
    this.board.after(RESET_NANOS, () => {
      if (epoch !== this.epoch) return;
      this.inReset = false;
      this.framesRunning = true;
      this.startOfFrame();
      this.onResetDone?.();
    });
  }

  startOfFrame() {
    this.frameStart = this.board.nanos;
    this.frameNumber = (this.frameNumber + 1) & 0x7ff;
    this.usb.sofFrameNumber = this.frameNumber;
    this.usb.intRaw |= INTR_DEV_SOF;
    this.usb.checkInterrupts();
    this.sofAlarm.schedule(FRAME_NANOS);
    for (const listener of this.frameListeners) listener(this.frameNumber);
  }

  get running() {
    return this.attached && !this.inReset;
  }

  get positionInFrame() {
    return this.board.nanos - this.frameStart;
  }

  // Runs `work` after `nanos`, moved past the end of the frame if it would start too close to
  // it, and not at all if the bus is reset meanwhile.
  schedule(nanos, work) {
    const epoch = this.epoch;
    let at = this.board.nanos + nanos;
    if (this.framesRunning) {
      const position = (at - this.frameStart) % FRAME_NANOS;
      if (position > FRAME_NANOS - END_OF_FRAME_NANOS) at += FRAME_NANOS - position + 1e3;
    }
    return this.board.after(at - this.board.nanos, () => {
      if (epoch === this.epoch && !this.inReset) work();
    });
  }

  // --- What the device writes ---------------------------------------------------------------

  dpramWritten(offset, value) {
    if (offset < BUFFER_CONTROL_BASE || offset >= BUFFER_CONTROL_END) return;
    const cycles = this.board.cycles;
    const previous = this.lastWrite.get(offset);
    this.lastWrite.set(offset, { value, cycles });
    const endpoint = (offset - BUFFER_CONTROL_BASE) >> 3;
    const out = (offset & 4) !== 0;
    if (value & BUF_CTRL_AVAILABLE) {
      const needed = Math.ceil(this.mcu.clkSys / USB_CLOCK_HZ);
      const where = `endpoint ${endpoint} ${direction(out)}`;
      if (!previous || previous.value !== (value & ~BUF_CTRL_AVAILABLE)) {
        this.fail(`${where}: AVAILABLE set in the same write as the rest of the buffer control`);
      }
      if (cycles - previous.cycles < needed) {
        this.fail(`${where}: AVAILABLE set ${cycles - previous.cycles} cycles after the rest of ` +
          `the buffer control; clk_sys / clk_usb needs ${needed}`);
      }
      if (!out && endpoint !== 0 && this.isBulk(endpoint, out) && this.framesRunning &&
          this.positionInFrame > FRAME_NANOS - FRAME_END_GUARD_NANOS) {
        this.fail(`bulk IN endpoint ${endpoint} made available ` +
          `${(this.positionInFrame / 1e3).toFixed(1)} us into the frame (erratum RP2040-E15)`);
      }
    }
    for (const listener of this.bufferListeners) listener(endpoint, out, value);
  }

  endpointControl(endpoint, out) {
    return this.view.getUint32(EP_CONTROL_BASE + 8 * (endpoint - 1) + (out ? 4 : 0), true);
  }

  isBulk(endpoint, out) {
    return ((this.endpointControl(endpoint, out) >>> EP_CTRL_TYPE_SHIFT) & 3) === TRANSFER_BULK;
  }

  bufferControl(endpoint, out) {
    return this.view.getUint32(bufferControlOffset(endpoint, out), true);
  }

  bufferOffset(endpoint, out) {
    return endpoint === 0 ? EP0_BUFFER : this.endpointControl(endpoint, out) & 0xffc0;
  }

  // Whether the device has a buffer handed to the controller on this endpoint.
  armed(endpoint, out) {
    return (this.bufferControl(endpoint, out) & BUF_CTRL_AVAILABLE) !== 0;
  }

  stalls(endpoint, out, control) {
    if (!(control & BUF_CTRL_STALL)) return false;
    if (endpoint !== 0) return true;
    return (this.usb.epStallArm & (out ? EP_STALL_ARM_EP0_OUT : EP_STALL_ARM_EP0_IN)) !== 0;
  }

  // --- What the host sends ------------------------------------------------------------------

  checkAddress(what) {
    if (!this.attached || this.inReset) this.fail(`${what} while the bus is not running`);
    const deviceAddress = this.usb.addrEndp & 0x7f;
    if (deviceAddress !== this.address) {
      this.fail(`${what} to address ${this.address} goes unanswered: the device is at ` +
        `address ${deviceAddress}`);
    }
  }

  checkEnabled(endpoint, out) {
    return endpoint === 0 || (this.endpointControl(endpoint, out) & EP_CTRL_ENABLE) !== 0;
  }

  setup(bytes) {
    this.checkAddress('SETUP');
    this.mcu.usbDPRAM.set(bytes, 0);
    this.usb.epStallArm = 0;
    this.toggles.in[0] = 1;
    this.toggles.out[0] = 1;
    this.usb.sieStatus |= SIE_SETUP_REC;
    this.usb.sieStatusUpdated();
  }

  // An IN token: { kind: 'nak' | 'stall' | 'data', data }.
  inToken(endpoint) {
    this.checkAddress(`IN on endpoint ${endpoint}`);
    if (!this.checkEnabled(endpoint, false)) return { kind: 'nak' };
    const control = this.bufferControl(endpoint, false);
    if (this.stalls(endpoint, false, control)) return { kind: 'stall' };
    if (!(control & BUF_CTRL_AVAILABLE)) return { kind: 'nak' };
    const length = control & BUF_CTRL_LENGTH;
    if (length > MAX_PACKET) this.fail(`IN on endpoint ${endpoint}: a ${length}-byte packet`);
    const pid = control & BUF_CTRL_DATA1 ? 1 : 0;
    const due = this.toggles.in[endpoint];
    if (pid !== due) {
      this.fail(`IN on endpoint ${endpoint}: the device sent DATA${pid} where DATA${due} was due`);
    }
    this.toggles.in[endpoint] ^= 1;
    const offset = this.bufferOffset(endpoint, false);
    const data = this.mcu.usbDPRAM.slice(offset, offset + length);
    this.view.setUint32(bufferControlOffset(endpoint, false),
      control & ~(BUF_CTRL_AVAILABLE | BUF_CTRL_FULL), true);
    this.usb.indicateBufferReady(endpoint, false);
    return { kind: 'data', data };
  }

  // An OUT token with its packet: { kind: 'nak' | 'stall' | 'ack' }.
  outToken(endpoint, data) {
    this.checkAddress(`OUT on endpoint ${endpoint}`);
    if (!this.checkEnabled(endpoint, true)) return { kind: 'nak' };
    const control = this.bufferControl(endpoint, true);
    if (this.stalls(endpoint, true, control)) return { kind: 'stall' };
    if (!(control & BUF_CTRL_AVAILABLE)) return { kind: 'nak' };
    const room = control & BUF_CTRL_LENGTH;
    if (data.length > room) {
      this.fail(`OUT on endpoint ${endpoint}: ${data.length} bytes for a ${room}-byte buffer`);
    }
    const expected = control & BUF_CTRL_DATA1 ? 1 : 0;
    const sent = this.toggles.out[endpoint];
    if (expected !== sent) {
      this.fail(`OUT on endpoint ${endpoint}: the host sent DATA${sent}, the device's buffer ` +
        `expects DATA${expected}`);
    }
    this.toggles.out[endpoint] ^= 1;
    this.mcu.usbDPRAM.set(data, this.bufferOffset(endpoint, true));
    this.view.setUint32(bufferControlOffset(endpoint, true),
      (control & ~(BUF_CTRL_AVAILABLE | BUF_CTRL_LENGTH)) | BUF_CTRL_FULL | data.length, true);
    this.usb.indicateBufferReady(endpoint, true);
    return { kind: 'ack' };
  }

  // SET_CONFIGURATION and CLEAR_FEATURE(ENDPOINT_HALT) restart toggles at DATA0.
  resetToggle(endpoint, out) {
    this.toggles[out ? 'out' : 'in'][endpoint] = 0;
  }

  resetFunctionToggles() {
    for (let endpoint = 1; endpoint < 16; endpoint++) {
      this.resetToggle(endpoint, false);
      this.resetToggle(endpoint, true);
    }
  }
}

// Frames alone, for a host that does its own packets (rp2040js's USBCDC): SOF every 1 ms
// from the moment the device connects.
function startFrames(board) {
  const usb = board.mcu.usbCtrl;
  let frameNumber = 0;
  const alarm = board.clock.createAlarm(() => {
    frameNumber = (frameNumber + 1) & 0x7ff;
    usb.sofFrameNumber = frameNumber;
    usb.intRaw |= INTR_DEV_SOF;
    usb.checkInterrupts();
    alarm.schedule(FRAME_NANOS);
  });
  const read = usb.readUint32.bind(usb);
  usb.readUint32 = (offset) => {
    if (offset === SOF_RD) {
      usb.intRaw &= ~INTR_DEV_SOF;
      usb.checkInterrupts();
      return frameNumber;
    }
    return read(offset);
  };
  alarm.schedule(FRAME_NANOS);
}

module.exports = {
  UsbBus, UsbViolation, startFrames, FRAME_NANOS, FRAME_END_GUARD_NANOS, MAX_PACKET,
  BUF_CTRL_AVAILABLE, BUF_CTRL_STALL,
};
