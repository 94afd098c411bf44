'use strict';
// A USB host for the node's console, on the emulated chip's USB controller: it enumerates the
// device the way a desktop does (descriptors at address 0, SET_ADDRESS, the descriptors and
// strings again, SET_CONFIGURATION), then opens the serial port as a terminal would (line
// coding, DTR). It reads the bulk IN endpoint and can stop reading, as a host whose
// application has stopped draining the port: the packet the device queued then stays queued
// until the host reads again.
//
// The controller's host-side hooks deliver each packet the device queues on an IN endpoint
// (onEndpointWrite) and each OUT buffer it hands out (onEndpointRead, answered with
// endpointReadDone). Whether a request stalled is seen from the device's own buffer control
// words, which reach the controller through DPRAMUpdated.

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

const CONTROL_PACKET = 64;
const TRANSFER_GAP_NANOS = 20e3;
const CDC_DATA_CLASS = 0x0a;
const TRANSFER_BULK = 2;

// The chip's DPRAM: buffer control word of endpoint n at 0x80 + 8n (IN) and + 4 (OUT).
const BUFFER_CONTROL_BASE = 0x80;
const BUF_CTRL_STALL = 1 << 11;
const BUF_CTRL_AVAILABLE_0 = 1 << 10;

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
    this.usb = board.mcu.usbCtrl;
    this.openWithDtr = dtr;
    this.address = address;
    this.queue = [];
    this.betweenTransfers = false;
    this.current = null;
    this.transfers = [];
    this.received = []; // bulk IN bytes: { value, nanos }
    this.packets = []; // bulk IN packets: { length, nanos }
    this.reading = true;
    this.heldPacket = null;
    this.outBufferOffered = 0;
    this.enumerated = false;
    this.opened = false;
    this.bulkIn = null;
    this.bulkOut = null;
    this.strings = {};

    const usb = this.usb;
    usb.onUSBEnabled = () => usb.resetDevice();
    usb.onResetReceived = () => this.enumerate();
    usb.onEndpointWrite = (endpoint, data) => this.endpointWrite(endpoint, data);
    usb.onEndpointRead = (endpoint, size) => this.endpointRead(endpoint, size);
    const update = usb.DPRAMUpdated.bind(usb);
    usb.DPRAMUpdated = (offset, value) => this.dpramUpdated(update, offset, value);
  }

  // --- What a test asks of the host ---------------------------------------------------------

  // Queues a control transfer; returns its record, whose `status` becomes 'ok' or 'stall'
  // and whose `data` holds what a device-to-host transfer returned, in `packets` of those
  // sizes.
  control(setup, out = null) {
    const transfer = {
      setup, out, data: [], packets: [], status: 'pending', dataDone: false, statusArmed: false,
    };
    this.transfers.push(transfer);
    this.queue.push(transfer);
    if (!this.current && !this.betweenTransfers) this.startNext();
    return transfer;
  }

  getDescriptor(type, index, length, languageId = 0) {
    return this.control({
      requestType: TO_HOST | STANDARD | RECIPIENT_DEVICE, request: GET_DESCRIPTOR,
      value: (type << 8) | index, index: languageId, length,
    });
  }

  setControlLineState(dtr, rts = dtr) {
    return this.control({
      requestType: TO_DEVICE | CLASS | RECIPIENT_INTERFACE, request: SET_CONTROL_LINE_STATE,
      value: (dtr ? 1 : 0) | (rts ? 2 : 0), index: this.commInterface ?? 0,
    });
  }

  setLineCoding(coding) {
    return this.control({
      requestType: TO_DEVICE | CLASS | RECIPIENT_INTERFACE, request: SET_LINE_CODING,
      index: this.commInterface ?? 0, length: 7,
    }, lineCodingBytes(coding));
  }

  getLineCoding() {
    return this.control({
      requestType: TO_HOST | CLASS | RECIPIENT_INTERFACE, request: GET_LINE_CODING,
      index: this.commInterface ?? 0, length: 7,
    });
  }

  get idle() {
    return this.current === null && this.queue.length === 0 && !this.betweenTransfers;
  }

  // Runs the board until every queued control transfer has finished.
  settle(timeoutNanos = 20e6) {
    this.board.runUntil(() => this.idle, { timeoutNanos, what: 'the control transfers' });
  }

  // Runs the board until the port is open (enumerated, line coding and DTR set).
  waitOpen(timeoutNanos = 100e6) {
    this.board.runUntil(() => this.opened, { timeoutNanos, what: 'the console port opened' });
  }

  stopReading() {
    this.reading = false;
  }

  resumeReading() {
    this.reading = true;
    if (this.heldPacket) {
      const [update, offset, value] = this.heldPacket;
      this.heldPacket = null;
      update(offset, value);
    }
  }

  // Whether the device has a packet waiting that the host has not read.
  get packetWaiting() {
    return this.heldPacket !== null;
  }

  // Sends bytes to the device's bulk OUT endpoint, one packet per buffer the device offers.
  write(bytes) {
    this.pendingOut = (this.pendingOut ?? []).concat([...bytes]);
    this.offerOut();
  }

  text(from = 0) {
    return Buffer.from(this.received.slice(from).map((b) => b.value)).toString('latin1');
  }

  // --- Enumeration and opening --------------------------------------------------------------

  enumerate() {
    this.getDescriptor(DESCRIPTOR_DEVICE, 0, 64).onDone = (t) => {
      this.shortDevice = Uint8Array.from(t.data);
    };
    this.control({
      requestType: TO_DEVICE | STANDARD | RECIPIENT_DEVICE, request: SET_ADDRESS,
      value: this.address,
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
        this.open();
      };
    };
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

  // --- The controller's host-side hooks -----------------------------------------------------

  startNext() {
    this.current = this.queue.shift() ?? null;
    if (this.current) this.usb.sendSetupPacket(setupPacket(this.current.setup));
  }

  finish(status) {
    const transfer = this.current;
    transfer.status = status;
    this.current = null;
    if (status === 'ok' && transfer.onDone) transfer.onDone(transfer);
    // The controller completes our last handshake a few microseconds after we hand it over,
    // and a host leaves time between transfers anyway; starting the next one from inside the
    // callback would also run it in the middle of the device's register write.
    this.betweenTransfers = true;
    this.board.after(TRANSFER_GAP_NANOS, () => {
      this.betweenTransfers = false;
      if (!this.current) this.startNext();
    });
  }

  toHost(transfer) {
    return (transfer.setup.requestType & TO_HOST) !== 0;
  }

  endpointWrite(endpoint, data) {
    if (endpoint === 0) {
      const transfer = this.current;
      if (!transfer) return;
      if (!this.toHost(transfer)) {
        if (data.length === 0) this.finish('ok'); // status stage
        return;
      }
      transfer.packets.push(data.length);
      transfer.data.push(...data);
      if (data.length < CONTROL_PACKET || transfer.data.length >= transfer.setup.length) {
        transfer.dataDone = true;
      }
      this.finishControlRead();
      return;
    }
    if (endpoint === this.bulkIn) {
      const nanos = this.board.nanos;
      this.packets.push({ length: data.length, nanos });
      for (const value of data) this.received.push({ value, nanos });
    }
  }

  endpointRead(endpoint, size) {
    if (endpoint === 0) {
      const transfer = this.current;
      if (!transfer) return;
      if (this.toHost(transfer)) {
        // The device waits for our zero-length status packet. The controller hands us each IN
        // packet a fixed delay after the device queued it, so packets queued before this one
        // may still be on their way: let them arrive first, as they would on a real bus.
        this.board.after(this.usb.writeDelayMicroseconds * 1e3 + 1e3, () => {
          transfer.statusArmed = true;
          if (this.current === transfer) this.finishControlRead();
        });
      } else if (transfer.out) {
        this.usb.endpointReadDone(0, transfer.out.subarray(0, size));
      }
      return;
    }
    if (endpoint === this.bulkOut) {
      this.outBufferOffered += 1;
      this.outBufferSize = size;
      this.offerOut();
    }
  }

  finishControlRead() {
    const transfer = this.current;
    if (!transfer.dataDone || !transfer.statusArmed) return;
    this.usb.endpointReadDone(0, new Uint8Array(0));
    this.finish('ok');
  }

  offerOut() {
    if (!this.pendingOut?.length || this.outBufferOffered === 0) return;
    this.outBufferOffered -= 1;
    const chunk = this.pendingOut.splice(0, this.outBufferSize);
    this.usb.endpointReadDone(this.bulkOut, Uint8Array.from(chunk));
  }

  dpramUpdated(update, offset, value) {
    const endpoint0 = offset === BUFFER_CONTROL_BASE || offset === BUFFER_CONTROL_BASE + 4;
    if (endpoint0 && (value & BUF_CTRL_STALL) && this.current) {
      this.finish('stall');
    }
    const bulkInControl = this.bulkIn !== null && offset === BUFFER_CONTROL_BASE + 8 * this.bulkIn;
    if (bulkInControl && !this.reading && (value & BUF_CTRL_AVAILABLE_0)) {
      // A host that does not read never takes the packet: it stays queued.
      this.heldPacket = [update, offset, value];
      return;
    }
    update(offset, value);
  }
}

module.exports = {
  ConsoleHost, splitDescriptors, parseLineCoding, decodeString,
  DESCRIPTOR_DEVICE, DESCRIPTOR_CONFIGURATION, DESCRIPTOR_STRING, DESCRIPTOR_INTERFACE,
  DESCRIPTOR_ENDPOINT,
};
