'use strict';
// A USB host for the node's console, on the emulated chip's USB controller held to the bus's
// rules (usb-bus.js: frames, addresses, toggles, stalls). It enumerates the device the way a
// desktop does (descriptors at address 0, SET_ADDRESS, the descriptors and strings again,
// SET_CONFIGURATION), then opens the serial port as a terminal would (line coding, DTR). It
// reads the bulk IN endpoint and can stop reading, as a host whose application has stopped
// draining the port: the packet the device queued then stays queued until the host reads again.
// It can abort a control transfer with a new SETUP and reset the bus in the middle of anything.
// When the device leaves the bus the terminal's port goes with it: the host enumerates the
// device again when it comes back, but the port stays closed until the terminal reopens it.

const { UsbBus, MAX_PACKET } = require('./usb-bus');

const STANDARD = 0x00;
const CLASS = 0x20;
const TO_DEVICE = 0x00;
const TO_HOST = 0x80;
const RECIPIENT_DEVICE = 0x00;
const RECIPIENT_INTERFACE = 0x01;

const GET_DESCRIPTOR = 0x06;
const SET_ADDRESS = 0x05;
const SET_CONFIGURATION = 0x09;
const SET_LINE_CODING = 0x20;
const GET_LINE_CODING = 0x21;
const SET_CONTROL_LINE_STATE = 0x22;

const DESCRIPTOR_DEVICE = 1;
const DESCRIPTOR_CONFIGURATION = 2;
const DESCRIPTOR_STRING = 3;
const DESCRIPTOR_INTERFACE = 4;
const DESCRIPTOR_ENDPOINT = 5;
const LANGUAGE_ENGLISH_US = 0x0409;

const CLEAR_FEATURE = 0x01;
const RECIPIENT_ENDPOINT = 0x02;
const CDC_DATA_CLASS = 0x0a;
const TRANSFER_BULK = 2;

// Between the end of one transfer and the SETUP of the next.
const TRANSFER_GAP_NANOS = 20e3;
// From one packet of a transfer to the host's next token: a token and the gaps around it.
const TURNAROUND_NANOS = 3e3;
// What the device gets after SET_ADDRESS before the host uses the new address.
const SET_ADDRESS_RECOVERY_NANOS = 2e6;
// From the device making a bulk IN buffer available to the host's next poll taking it.
const BULK_POLL_NANOS = 10e3;

function setupPacket({ requestType, request, value = 0, index = 0, length = 0 }) {
  return new Uint8Array([
    requestType, request, value & 0xff, value >> 8, index & 0xff, index >> 8,
    length & 0xff, length >> 8,
  ]);
}

function lineCodingBytes({ baud, stopBits = 0, parity = 0, dataBits = 8 }) {
  return new Uint8Array([
    baud & 0xff, (baud >> 8) & 0xff, (baud >> 16) & 0xff, (baud >>> 24) & 0xff,
    stopBits, parity, dataBits,
  ]);
}

function parseLineCoding(bytes) {
  const b = Buffer.from(bytes);
  return { baud: b.readUInt32LE(0), stopBits: b[4], parity: b[5], dataBits: b[6] };
}

// Splits a configuration descriptor into its descriptors: { type, bytes }.
function splitDescriptors(bytes) {
  const list = [];
  for (let offset = 0; offset + 2 <= bytes.length;) {
    const length = bytes[offset];
    if (length < 2 || offset + length > bytes.length) {
      throw new Error(`malformed descriptor at offset ${offset} (length ${length})`);
    }
    list.push({ type: bytes[offset + 1], bytes: bytes.subarray(offset, offset + length) });
    offset += length;
  }
  return list;
}

function decodeString(bytes) {
  return Buffer.from(bytes.subarray(2)).toString('utf16le');
}

class ConsoleHost {
  constructor(board, { dtr = true, address = 9 } = {}) {
    this.board = board;
    this.bus = new UsbBus(board);
    this.openWithDtr = dtr;
    this.newAddress = address;
    this.queue = [];
    this.current = null;
    this.waiting = false; // between transfers, or waiting out an address's recovery
    this.transfers = [];
    this.received = []; // bulk IN bytes: { value, nanos }
    this.packets = []; // bulk IN packets: { length, nanos }
    this.reading = true;
    this.pendingOut = [];
    this.outBufferOffered = 0;
    this.enumerations = 0;
    this.enumerated = false;
    this.opened = false;
    this.terminalWantsPort = true; // cleared when the device leaves; reopen() sets it again
    this.bulkIn = null;
    this.bulkOut = null;
    this.strings = {};

    this.bus.onResetStart = () => this.resetStarted();
    this.bus.onResetDone = () => this.enumerate();
    this.bus.onDetach = () => this.detached();
    this.bus.bufferListeners.push((endpoint, out, value) => this.bufferWritten(endpoint, out, value));
  }

  get usb() {
    return this.bus.usb;
  }

  // --- What a test asks of the host ---------------------------------------------------------

  // Queues a control transfer; returns its record, whose `status` becomes 'ok', 'stall',
  // 'aborted' or 'reset' (`onDone` runs on 'ok', `onFinish` on any), and whose `data` holds what a device-to-host transfer returned, in
  // `packets` of those sizes. `abortAfter`: 'setup' (the host sends the next SETUP without a
  // token in between) or 'data' (after the first data stage packet). `sameInterrupt`: the next
  // SETUP reaches the device together with the completion of the packet before it, as when the
  // device's interrupt is late. `resetAfter`: 'setup' or 'data', the host resets the bus
  // there. `immediately`: the SETUP goes out now, ahead of anything queued.
  control(setup, out = null, options = {}) {
    const { abortAfter = null, sameInterrupt = false, resetAfter = null, immediately = false } =
      options;
    const transfer = {
      setup: { value: 0, index: 0, length: 0, ...setup }, out, data: [], packets: [],
      status: 'pending', stage: null, sentOut: 0, abortAfter, sameInterrupt, resetAfter,
    };
    this.transfers.push(transfer);
    if (immediately) {
      this.queue.unshift(transfer);
      if (!this.current) this.sendSetup();
      return transfer;
    }
    this.queue.push(transfer);
    if (!this.current && !this.waiting) this.startNext(TRANSFER_GAP_NANOS);
    return transfer;
  }

  getDescriptor(type, index, length, languageId = 0, options = {}) {
    return this.control({
      requestType: TO_HOST | STANDARD | RECIPIENT_DEVICE, request: GET_DESCRIPTOR,
      value: (type << 8) | index, index: languageId, length,
    }, null, options);
  }

  setControlLineState(dtr, { rts = dtr, ...options } = {}) {
    return this.control({
      requestType: TO_DEVICE | CLASS | RECIPIENT_INTERFACE, request: SET_CONTROL_LINE_STATE,
      value: (dtr ? 1 : 0) | (rts ? 2 : 0), index: this.commInterface ?? 0,
    }, null, options);
  }

  setLineCoding(coding, options = {}) {
    return this.control({
      requestType: TO_DEVICE | CLASS | RECIPIENT_INTERFACE, request: SET_LINE_CODING,
      index: this.commInterface ?? 0, length: 7,
    }, lineCodingBytes(coding), options);
  }

  getLineCoding() {
    return this.control({
      requestType: TO_HOST | CLASS | RECIPIENT_INTERFACE, request: GET_LINE_CODING,
      index: this.commInterface ?? 0, length: 7,
    });
  }

  get idle() {
    return this.current === null && this.queue.length === 0 && !this.waiting;
  }

  // Runs the board until every queued control transfer has finished.
  settle(timeoutNanos = 20e6) {
    this.board.runUntil(() => this.idle, { timeoutNanos, what: 'the control transfers' });
  }

  // Runs the board until the port is open (enumerated, line coding and DTR set).
  waitOpen(timeoutNanos = 100e6) {
    this.board.runUntil(() => this.opened, { timeoutNanos, what: 'the console port opened' });
  }

  // Resets the bus, whatever is under way; the host enumerates and opens the port again.
  busReset() {
    this.bus.reset();
  }

  // The terminal opens the port again, as after the device came back; it waits for the device
  // to be enumerated first.
  reopen() {
    this.terminalWantsPort = true;
    if (this.enumerated && !this.opened) this.open();
  }

  stopReading() {
    this.reading = false;
  }

  resumeReading() {
    this.reading = true;
    this.pollBulkIn();
  }

  // Whether the device has a packet waiting that the host has not read.
  get packetWaiting() {
    return this.bulkIn !== null && this.bus.armed(this.bulkIn, false);
  }

  // Sends bytes to the device's bulk OUT endpoint, one packet per buffer the device offers.
  write(bytes) {
    this.pendingOut.push(...bytes);
    this.sendOut();
  }

  text(from = 0) {
    return Buffer.from(this.received.slice(from).map((b) => b.value)).toString('latin1');
  }

  // --- Enumeration and opening --------------------------------------------------------------

  resetStarted() {
    const lost = this.current ? [this.current, ...this.queue] : this.queue;
    for (const transfer of lost) transfer.status = 'reset';
    this.current = null;
    this.queue = [];
    this.waiting = false;
    this.enumerated = false;
    this.opened = false;
    this.outBufferOffered = 0;
    for (const transfer of lost) transfer.onFinish?.(transfer);
  }

  detached() {
    this.resetStarted();
    this.terminalWantsPort = false;
    this.pendingOut = [];
  }

  enumerate() {
    this.enumerations += 1;
    this.getDescriptor(DESCRIPTOR_DEVICE, 0, 64).onDone = (t) => {
      this.shortDevice = Uint8Array.from(t.data);
    };
    this.control({
      requestType: TO_DEVICE | STANDARD | RECIPIENT_DEVICE, request: SET_ADDRESS,
      value: this.newAddress,
    });
    this.getDescriptor(DESCRIPTOR_DEVICE, 0, 18).onDone = (t) => {
      this.device = Uint8Array.from(t.data);
    };
    this.getDescriptor(DESCRIPTOR_CONFIGURATION, 0, 9).onDone = (t) => {
      const total = t.data[2] | (t.data[3] << 8);
      this.getDescriptor(DESCRIPTOR_CONFIGURATION, 0, total).onDone = (full) => {
        this.configuration = Uint8Array.from(full.data);
        this.findEndpoints();
        this.readStrings();
      };
    };
  }

  readStrings() {
    this.getDescriptor(DESCRIPTOR_STRING, 0, 255).onDone = (t) => {
      this.languages = Uint8Array.from(t.data);
      const indexes = [this.device[14], this.device[15], this.device[16]].filter((i) => i !== 0);
      for (const index of indexes) {
        this.getDescriptor(DESCRIPTOR_STRING, index, 255, LANGUAGE_ENGLISH_US).onDone = (s) => {
          this.strings[index] = decodeString(Uint8Array.from(s.data));
        };
      }
      this.control({
        requestType: TO_DEVICE | STANDARD | RECIPIENT_DEVICE, request: SET_CONFIGURATION,
        value: this.configuration[5],
      }).onDone = () => {
        this.enumerated = true;
        this.configured();
      };
    };
  }

  // The device is configured: a terminal that wants the port opens it.
  configured() {
    if (this.terminalWantsPort) this.open();
  }

  open() {
    this.setLineCoding({ baud: 115200, stopBits: 0, parity: 0, dataBits: 8 });
    this.setControlLineState(this.openWithDtr).onDone = () => {
      this.opened = true;
    };
  }

  findEndpoints() {
    let interfaceClass = null;
    for (const { type, bytes } of splitDescriptors(this.configuration)) {
      if (type === DESCRIPTOR_INTERFACE) {
        interfaceClass = bytes[5];
        if (interfaceClass === 0x02) this.commInterface = bytes[2];
      }
      if (type === DESCRIPTOR_ENDPOINT && interfaceClass === CDC_DATA_CLASS &&
          (bytes[3] & 3) === TRANSFER_BULK) {
        if (bytes[2] & 0x80) this.bulkIn = bytes[2] & 0x0f;
        else this.bulkOut = bytes[2] & 0x0f;
      }
    }
  }

  // --- Control transfers, stage by stage ----------------------------------------------------

  startNext(gapNanos) {
    this.waiting = true;
    this.bus.schedule(gapNanos, () => {
      this.waiting = false;
      if (!this.current) this.sendSetup();
    });
  }

  sendSetup() {
    const transfer = this.queue.shift() ?? null;
    this.current = transfer;
    if (!transfer) return;
    this.bus.setup(setupPacket(transfer.setup));
    if (transfer.resetAfter === 'setup') {
      this.bus.reset();
      return;
    }
    if (transfer.abortAfter === 'setup') {
      this.finish('aborted', TURNAROUND_NANOS);
      return;
    }
    if (transfer.setup.length === 0) transfer.stage = 'statusIn';
    else transfer.stage = this.toHost(transfer) ? 'dataIn' : 'dataOut';
    this.nextToken(transfer, TURNAROUND_NANOS);
  }

  toHost(transfer) {
    return (transfer.setup.requestType & TO_HOST) !== 0;
  }

  nextToken(transfer, nanos) {
    transfer.nakked = false;
    this.bus.schedule(nanos, () => {
      if (this.current === transfer) this.token(transfer);
    });
  }

  // A NAKed token is sent again once the device has written the endpoint's buffer control.
  nak(transfer) {
    transfer.nakked = true;
  }

  bufferWritten(endpoint, out, value) {
    const transfer = this.current;
    if (endpoint === 0 && transfer?.nakked) {
      const wanted = transfer.stage === 'dataOut' || transfer.stage === 'statusOut';
      if (out === wanted && (value & (0x400 | 0x800))) this.nextToken(transfer, TURNAROUND_NANOS);
      return;
    }
    if (endpoint === 0) return;
    if (!out && endpoint === this.bulkIn && (value & 0x400)) {
      this.bus.schedule(BULK_POLL_NANOS, () => this.pollBulkIn());
    }
    if (out && endpoint === this.bulkOut && (value & 0x400)) {
      this.outBufferOffered = 1;
      this.bus.schedule(TURNAROUND_NANOS, () => this.sendOut());
    }
  }

  token(transfer) {
    const { stage } = transfer;
    if (stage === 'dataIn' || stage === 'statusIn') {
      const result = this.bus.inToken(0);
      if (result.kind === 'nak') return this.nak(transfer);
      if (result.kind === 'stall') return this.finish('stall');
      if (stage === 'statusIn') {
        if (result.data.length !== 0) {
          this.bus.fail(`the status stage of request 0x${transfer.setup.request.toString(16)} ` +
            `carried ${result.data.length} bytes`);
        }
        return this.finish('ok');
      }
      transfer.packets.push(result.data.length);
      transfer.data.push(...result.data);
      if (transfer.data.length > transfer.setup.length) {
        this.bus.fail(`${transfer.data.length} bytes for a ${transfer.setup.length}-byte request`);
      }
      if (transfer.resetAfter === 'data') return this.bus.reset();
      if (transfer.abortAfter === 'data') return this.finish('aborted', TURNAROUND_NANOS);
      const done = result.data.length < MAX_PACKET || transfer.data.length === transfer.setup.length;
      if (done) transfer.stage = 'statusOut';
      return this.nextToken(transfer, TURNAROUND_NANOS);
    }
    const packet = stage === 'dataOut'
      ? transfer.out.subarray(transfer.sentOut, transfer.sentOut + MAX_PACKET)
      : new Uint8Array(0);
    const result = this.bus.outToken(0, packet);
    if (result.kind === 'nak') return this.nak(transfer);
    if (result.kind === 'stall') return this.finish('stall');
    if (stage === 'statusOut') return this.finish('ok');
    transfer.sentOut += packet.length;
    if (transfer.sentOut >= transfer.out.length) transfer.stage = 'statusIn';
    return this.nextToken(transfer, TURNAROUND_NANOS);
  }

  finish(status, gapNanos = TRANSFER_GAP_NANOS) {
    const transfer = this.current;
    transfer.status = status;
    this.current = null;
    let gap = gapNanos;
    if (status === 'ok') {
      const { requestType, request, value, index } = transfer.setup;
      if (requestType === (TO_DEVICE | STANDARD | RECIPIENT_DEVICE) && request === SET_ADDRESS) {
        this.bus.address = value & 0x7f;
        gap = SET_ADDRESS_RECOVERY_NANOS;
      }
      if (requestType === (TO_DEVICE | STANDARD | RECIPIENT_DEVICE) &&
          request === SET_CONFIGURATION) {
        this.bus.resetFunctionToggles();
      }
      if (requestType === (TO_DEVICE | STANDARD | RECIPIENT_ENDPOINT) &&
          request === CLEAR_FEATURE && value === 0) {
        this.bus.resetToggle(index & 0x0f, (index & 0x80) === 0);
      }
      transfer.onDone?.(transfer);
    }
    transfer.onFinish?.(transfer);
    if (transfer.sameInterrupt && this.queue.length > 0) {
      // The next SETUP arrives before the device's interrupt has run.
      this.sendSetup();
      return;
    }
    if (this.queue.length > 0 || gap !== TRANSFER_GAP_NANOS) this.startNext(gap);
  }

  // --- Bulk endpoints -----------------------------------------------------------------------

  pollBulkIn() {
    if (!this.reading || !this.enumerated || !this.bus.running) return;
    if (!this.bus.armed(this.bulkIn, false)) return;
    const result = this.bus.inToken(this.bulkIn);
    if (result.kind !== 'data') return;
    const nanos = this.board.nanos;
    this.packets.push({ length: result.data.length, nanos });
    for (const value of result.data) this.received.push({ value, nanos });
  }

  sendOut() {
    if (!this.pendingOut.length || !this.enumerated || !this.bus.running) return;
    if (!this.bus.armed(this.bulkOut, true)) return;
    const room = this.bus.bufferControl(this.bulkOut, true) & 0x3ff;
    const chunk = Uint8Array.from(this.pendingOut.slice(0, Math.min(room, MAX_PACKET)));
    if (this.bus.outToken(this.bulkOut, chunk).kind !== 'ack') return;
    this.pendingOut.splice(0, chunk.length);
    this.outBufferOffered = 0;
  }
}

module.exports = {
  ConsoleHost, BULK_POLL_NANOS, splitDescriptors, parseLineCoding, decodeString,
  DESCRIPTOR_DEVICE, DESCRIPTOR_CONFIGURATION, DESCRIPTOR_STRING, DESCRIPTOR_INTERFACE,
  DESCRIPTOR_ENDPOINT,
};
