'use strict';
// Puts the emulated chip's USB device on QEMU's usb-redir device, so that the guest's kernel is
// its host. On the emulated bus the bridge is the host (usb-bus.js holds both sides to the
// bus's rules); towards QEMU it speaks usbredir as the side that has the device.
//
// QEMU answers SET_ADDRESS itself and wants the interfaces and endpoints before it announces a
// device, so the bridge enumerates the device on its own first, and after every reset it gives
// the device an address again. Requests from the guest go to the device one at a time as they
// come; a stall goes back at once, so the guest's waits are the device's own.

const {
  ConsoleHost, BULK_POLL_NANOS, splitDescriptors, DESCRIPTOR_INTERFACE, DESCRIPTOR_ENDPOINT,
} = require('../emulator/usb/console-host');
const { MAX_PACKET } = require('../emulator/usb/usb-bus');
const redir = require('./usbredir');

const { TYPE, STATUS, CAP } = redir;
const DEVICE_ADDRESS = 1;
const SET_ADDRESS = 0x05;
const SET_CONFIGURATION = 0x09;
const SET_INTERFACE = 0x0b;
const GET_CONFIGURATION = 0x08;
const TO_HOST = 0x80;
const RECIPIENT_INTERFACE = 0x01;
const TURNAROUND_NANOS = 3e3;

// The bus side: a host that enumerates the device once per attachment and otherwise only
// addresses it after a reset, and moves bulk and interrupt data only for requests the guest
// has outstanding.
class BridgeHost extends ConsoleHost {
  constructor(board) {
    super(board, { address: DEVICE_ADDRESS });
    this.terminalWantsPort = false; // the guest's cdc_acm opens the port, not this host
    this.described = false; // enumerated since the device last arrived
    this.ready = false; // addressed, no transfer of ours under way
    this.onReady = null;
    this.inRequests = new Map(); // endpoint number -> [{ id, length, data, done }]
    this.outRequests = []; // [{ id, endpoint, data, sent, done }]
    this.bytesWritten = 0; // bulk OUT bytes the device took
    this.interruptEndpoints = new Set();
    this.onInterruptData = null;
  }

  resetStarted() {
    super.resetStarted();
    this.ready = false;
  }

  detached() {
    super.detached();
    this.described = false;
    this.terminalWantsPort = false;
    this.inRequests.clear();
    this.outRequests = [];
    this.interruptEndpoints.clear();
  }

  enumerate() {
    if (!this.described) {
      super.enumerate();
      return;
    }
    this.enumerations += 1;
    this.control({ requestType: 0x00, request: SET_ADDRESS, value: DEVICE_ADDRESS })
      .onFinish = (t) => this.addressed(t);
  }

  // Every descriptor read and the device configured: ConsoleHost does that last.
  configured() {
    this.described = true;
    this.ready = true;
    this.onReady?.();
  }

  addressed(transfer) {
    if (transfer.status !== 'ok') return;
    this.ready = true;
    this.onReady?.();
  }

  // A request from the guest: runs as soon as nothing else is on endpoint 0. One lost because
  // the device left gets no answer: QEMU drops it with the device.
  request(setup, out, onFinish) {
    this.control(setup, out).onFinish = (t) => {
      if (t.status !== 'reset' || this.bus.attached) onFinish(t);
    };
  }

  // --- Bulk and interrupt data, only while the guest asks for it ------------------------------

  readBulk(endpoint, id, length, done) {
    const list = this.inRequests.get(endpoint) ?? [];
    list.push({ id, length, data: [], done });
    this.inRequests.set(endpoint, list);
    this.bus.schedule(TURNAROUND_NANOS, () => this.pollIn(endpoint));
  }

  cancelBulk(id) {
    for (const list of this.inRequests.values()) {
      const at = list.findIndex((r) => r.id === id);
      if (at >= 0) return list.splice(at, 1)[0];
    }
    const at = this.outRequests.findIndex((r) => r.id === id);
    if (at >= 0) return this.outRequests.splice(at, 1)[0];
    return null;
  }

  writeBulk(endpoint, id, data, done) {
    this.outRequests.push({ id, endpoint, data, sent: 0, done });
    this.bus.schedule(TURNAROUND_NANOS, () => this.sendOut());
  }

  bufferWritten(endpoint, out, value) {
    super.bufferWritten(endpoint, out, value);
    if (!out && endpoint !== 0 && endpoint !== this.bulkIn && (value & 0x400)) {
      this.bus.schedule(BULK_POLL_NANOS, () => this.pollIn(endpoint));
    }
  }

  pollBulkIn() {
    if (this.bulkIn !== null) this.pollIn(this.bulkIn);
  }

  pollIn(endpoint) {
    if (!this.bus.running || !this.bus.armed(endpoint, false)) return;
    if (this.interruptEndpoints.has(endpoint)) {
      const result = this.bus.inToken(endpoint);
      if (result.kind === 'data') this.onInterruptData?.(endpoint, Buffer.from(result.data));
      return;
    }
    const request = this.inRequests.get(endpoint)?.[0];
    if (!request) return;
    const result = this.bus.inToken(endpoint);
    if (result.kind !== 'data') return;
    const nanos = this.board.nanos;
    this.packets.push({ length: result.data.length, nanos });
    for (const value of result.data) this.received.push({ value, nanos });
    request.data.push(...result.data);
    if (request.data.length > request.length) {
      this.bus.fail(`bulk IN: ${request.data.length} bytes for a ${request.length}-byte request`);
    }
    if (result.data.length < MAX_PACKET || request.data.length === request.length) {
      this.inRequests.get(endpoint).shift();
      request.done(Buffer.from(request.data));
    }
  }

  sendOut() {
    const request = this.outRequests[0];
    if (!request || !this.bus.running || !this.bus.armed(request.endpoint, true)) return;
    const room = this.bus.bufferControl(request.endpoint, true) & 0x3ff;
    const chunk = Uint8Array.from(
      request.data.subarray(request.sent, request.sent + Math.min(room, MAX_PACKET)));
    if (this.bus.outToken(request.endpoint, chunk).kind !== 'ack') return;
    request.sent += chunk.length;
    this.bytesWritten += chunk.length;
    if (request.sent >= request.data.length) {
      this.outRequests.shift();
      request.done(request.sent);
    }
    if (this.outRequests.length) this.bus.schedule(TURNAROUND_NANOS, () => this.sendOut());
  }

  // What QEMU is told about the device: its class and ids, interfaces and endpoints.
  description() {
    const d = Buffer.from(this.device);
    const interfaces = [];
    const endpoints = [
      { address: 0x00, transfer: 0, interval: 0, interfaceNumber: 0, maxPacket: d[7] },
      { address: 0x80, transfer: 0, interval: 0, interfaceNumber: 0, maxPacket: d[7] },
    ];
    let current = null;
    for (const { type, bytes } of splitDescriptors(this.configuration)) {
      if (type === DESCRIPTOR_INTERFACE) {
        current = { number: bytes[2], classCode: bytes[5], subclass: bytes[6], protocol: bytes[7] };
        interfaces.push(current);
      } else if (type === DESCRIPTOR_ENDPOINT) {
        endpoints.push({
          address: bytes[2], transfer: bytes[3] & 3, interval: bytes[6],
          interfaceNumber: current.number, maxPacket: bytes[4] | (bytes[5] << 8),
        });
      }
    }
    return {
      device: {
        deviceClass: d[4], subclass: d[5], protocol: d[6], vendorId: d.readUInt16LE(8),
        productId: d.readUInt16LE(10), deviceVersion: d.readUInt16LE(12),
      },
      interfaces, endpoints, configurationValue: this.configuration[5],
    };
  }
}

function redirStatus(transferStatus) {
  switch (transferStatus) {
    case 'ok': return STATUS.success;
    case 'stall': return STATUS.stall;
    default: return STATUS.cancelled;
  }
}

// The usbredir side: one connection from QEMU. `log(line)` gets a line per event worth telling.
class RedirBridge {
  // `onError(error)`: the stream from QEMU broke the protocol; the bridge has stopped.
  constructor(board, { log = () => {}, onError = (error) => { throw error; } } = {}) {
    this.board = board;
    this.host = new BridgeHost(board);
    this.log = log;
    this.onError = onError;
    this.socket = null;
    this.peer = null;
    this.announced = false; // QEMU has been told of the device
    this.awaitingAck = false; // a disconnect QEMU has not acknowledged yet
    this.configuration = 0;
    this.waiting = []; // guest requests held until the device is addressed
    this.events = []; // { what, nanos } of what QEMU was told
    this.refusals = []; // requests the device stalled, for the report
    this.slowestControl = { wallMs: 0, request: null }; // against the kernel's 5 s per transfer
    this.wire = new redir.Wire();
    this.reader = new redir.MessageReader(this.wire, (m) => this.received(m));
    this.host.onReady = () => this.deviceReady();
    this.host.bus.onDetach = () => {
      this.host.detached();
      this.deviceLeft();
    };
    this.host.onInterruptData = (endpoint, data) => {
      this.send(redir.interruptPacket(this.wire, 0, endpoint | 0x80, STATUS.success, data));
    };
  }

  attach(socket) {
    this.socket = socket;
    socket.on('data', (chunk) => {
      try {
        this.reader.push(chunk);
      } catch (error) {
        socket.destroy();
        this.socket = null;
        this.onError(error);
      }
    });
    this.send(redir.hello(this.wire, 'orvane emulator bridge'));
  }

  send(bytes) {
    this.socket?.write(bytes);
  }

  reply(type, id, bytes) {
    this.send(redir.status(this.wire, type, id, bytes));
  }

  // Whole messages cut short of their last field when QEMU lacks the capability for it.
  epInfoMessage(endpoints) {
    const info = redir.epInfo(this.wire, endpoints);
    return this.peer.has(CAP.epInfoMaxPacketSize) ? info
      : fixLength(info.subarray(0, this.wire.headerLength + 96), this.wire);
  }

  note(what) {
    this.events.push({ what, nanos: this.board.nanos });
    this.log(`usbredir: ${what} at ${(this.board.nanos / 1e6).toFixed(3)} ms`);
  }

  // --- The device arriving and leaving ---------------------------------------------------------

  deviceReady() {
    this.flushWaiting();
    if (!this.announced && !this.awaitingAck) this.announce();
  }

  announce() {
    if (!this.peer || !this.host.described) return;
    const { device, interfaces, endpoints } = this.host.description();
    this.send(redir.interfaceInfo(this.wire, interfaces));
    this.send(this.epInfoMessage(endpoints));
    const connect = redir.deviceConnect(this.wire, device);
    this.send(this.peer.has(CAP.connectDeviceVersion) ? connect
      : fixLength(connect.subarray(0, this.wire.headerLength + 8), this.wire));
    this.announced = true;
    this.configuration = 0;
    this.note(`device connect ${device.vendorId.toString(16)}:${device.productId.toString(16)}`);
  }

  deviceLeft() {
    this.waiting = [];
    if (!this.announced) return;
    this.announced = false;
    this.send(redir.message(this.wire, TYPE.deviceDisconnect, 0, Buffer.alloc(0)));
    this.awaitingAck = this.peer.has(CAP.deviceDisconnectAck);
    this.note('device disconnect');
  }

  // --- What QEMU sends ---------------------------------------------------------------------

  received(m) {
    this.log(`usbredir: <- ${redir.TYPE_NAME[m.type]} id ${m.id} ${m.header.toString('hex')} ` +
      `${m.data.toString('hex')}`);
    switch (m.type) {
      case TYPE.hello:
        this.peer = redir.parseHello(m);
        this.wire.agree(this.peer);
        this.log(`usbredir: peer "${this.peer.version}"`);
        if (this.host.ready) this.announce();
        return;
      case TYPE.deviceDisconnectAck:
        this.awaitingAck = false;
        if (this.host.ready) this.announce();
        return;
      case TYPE.reset:
        this.note('reset');
        if (this.host.bus.attached) this.host.busReset();
        return;
      case TYPE.cancelDataPacket: {
        const cancelled = this.host.cancelBulk(m.id);
        if (cancelled) cancelled.done(null);
        return;
      }
      case TYPE.startInterruptReceiving:
      case TYPE.stopInterruptReceiving: {
        const endpoint = m.header[0];
        const number = endpoint & 0x0f;
        if (m.type === TYPE.startInterruptReceiving) this.host.interruptEndpoints.add(number);
        else this.host.interruptEndpoints.delete(number);
        this.reply(TYPE.interruptReceivingStatus, m.id, [STATUS.success, endpoint]);
        if (m.type === TYPE.startInterruptReceiving) {
          this.host.bus.schedule(TURNAROUND_NANOS, () => this.host.pollIn(number));
        }
        return;
      }
      default:
        if (!this.announced) {
          // Sent before QEMU took in the disconnect: it drops the request with the device.
          this.log(`usbredir: ${redir.TYPE_NAME[m.type]} for a device that has left`);
          return;
        }
        this.waiting.push(m);
        this.flushWaiting();
    }
  }

  flushWaiting() {
    while (this.waiting.length && this.host.ready && this.announced) {
      this.serve(this.waiting.shift());
    }
  }

  refuse(what) {
    this.refusals.push(what);
    this.log(`usbredir: the device refused ${what}`);
  }

  serve(m) {
    const host = this.host;
    switch (m.type) {
      case TYPE.controlPacket: {
        const request = redir.parseControlPacket(m.header);
        const toHost = (request.requestType & TO_HOST) !== 0;
        const setup = {
          requestType: request.requestType, request: request.request, value: request.value,
          index: request.index, length: toHost ? request.length : m.data.length,
        };
        const asked = process.hrtime.bigint();
        host.request(setup, toHost ? null : Uint8Array.from(m.data), (t) => {
          const wallMs = Number(process.hrtime.bigint() - asked) / 1e6;
          if (wallMs > this.slowestControl.wallMs) {
            this.slowestControl = { wallMs, request: describeRequest(setup, t.status) };
          }
          if (t.status === 'stall') this.refuse(describeRequest(setup, 'stall'));
          const data = toHost && t.status === 'ok' ? Buffer.from(t.data) : Buffer.alloc(0);
          const length = !toHost && t.status === 'ok' ? m.data.length : 0;
          const status = redirStatus(t.status);
          this.send(redir.controlPacket(this.wire, m.id, request, status, data, length));
        });
        return;
      }
      case TYPE.setConfiguration: {
        const value = m.header[0];
        host.request({ requestType: 0x00, request: SET_CONFIGURATION, value }, null, (t) => {
          if (t.status === 'ok') this.configuration = value;
          if (t.status === 'ok' && value !== 0) {
            // The same interfaces and endpoints: the device has one configuration.
            const { interfaces, endpoints } = host.description();
            this.send(redir.interfaceInfo(this.wire, interfaces));
            this.send(this.epInfoMessage(endpoints));
          }
          this.reply(TYPE.configurationStatus, m.id,
            [redirStatus(t.status), this.configuration]);
        });
        return;
      }
      case TYPE.getConfiguration:
        host.request({ requestType: TO_HOST, request: GET_CONFIGURATION, length: 1 }, null, (t) => {
          const value = t.status === 'ok' ? t.data[0] : 0;
          this.reply(TYPE.configurationStatus, m.id, [redirStatus(t.status), value]);
        });
        return;
      case TYPE.setAltSetting: {
        const [number, alt] = m.header;
        host.request({ requestType: RECIPIENT_INTERFACE, request: SET_INTERFACE, value: alt,
          index: number }, null, (t) => {
          if (t.status === 'ok') {
            for (const e of host.description().endpoints) {
              if (e.interfaceNumber === number && (e.address & 0x0f) !== 0) {
                host.bus.resetToggle(e.address & 0x0f, (e.address & 0x80) === 0);
              }
            }
          }
          this.reply(TYPE.altSettingStatus, m.id, [redirStatus(t.status), number, alt]);
        });
        return;
      }
      case TYPE.getAltSetting:
        this.reply(TYPE.altSettingStatus, m.id, [STATUS.success, m.header[0], 0]);
        return;
      case TYPE.bulkPacket: {
        const packet = redir.parseDataPacket(m.type, m.header);
        const number = packet.endpoint & 0x0f;
        if (packet.endpoint & 0x80) {
          host.readBulk(number, m.id, packet.length, (data) => {
            this.send(data === null
              ? redir.bulkPacket(this.wire, m.id, packet.endpoint, STATUS.cancelled)
              : redir.bulkPacket(this.wire, m.id, packet.endpoint, STATUS.success, data));
          });
        } else {
          host.writeBulk(number, m.id, m.data, (sent) => {
            this.send(sent === null
              ? redir.bulkPacket(this.wire, m.id, packet.endpoint, STATUS.cancelled)
              : redir.bulkPacket(this.wire, m.id, packet.endpoint, STATUS.success, Buffer.alloc(0),
                sent));
          });
        }
        return;
      }
      default:
        // Only an interrupt OUT packet gets here, and the device has no such endpoint.
        this.onError(new redir.ProtocolError(`usbredir: ${redir.TYPE_NAME[m.type]} for endpoint ` +
          `0x${m.header[0].toString(16)}, which the device does not have`));
    }
  }
}

// A message cut short of its last field: its length says so.
function fixLength(bytes, wire) {
  const copy = Buffer.from(bytes);
  copy.writeUInt32LE(copy.length - wire.headerLength, 4);
  return copy;
}

function describeRequest(setup, status) {
  const hex = (n, w) => n.toString(16).padStart(w, '0');
  return `request ${hex(setup.requestType, 2)} ${hex(setup.request, 2)} ` +
    `value ${hex(setup.value, 4)} index ${hex(setup.index, 4)}: ${status}`;
}

module.exports = { RedirBridge, BridgeHost };
