'use strict';
// The usbredir wire protocol (usbredirproto.h, version 0.7), the side that has the device.
// Every message is a header (type, length, id) followed by `length` bytes: a fixed header of
// its type, then, for data packets, the data. QEMU's xhci wants 64-bit ids, 32-bit bulk
// lengths and endpoint packet sizes; each changes a layout once both sides' hellos have it,
// so the hellos themselves go with 32-bit ids. No bulk streams, no bulk receiving.

const TYPE = {
  hello: 0, deviceConnect: 1, deviceDisconnect: 2, reset: 3, interfaceInfo: 4, epInfo: 5,
  setConfiguration: 6, getConfiguration: 7, configurationStatus: 8, setAltSetting: 9,
  getAltSetting: 10, altSettingStatus: 11, startIsoStream: 12, stopIsoStream: 13,
  isoStreamStatus: 14, startInterruptReceiving: 15, stopInterruptReceiving: 16,
  interruptReceivingStatus: 17, allocBulkStreams: 18, freeBulkStreams: 19,
  bulkStreamsStatus: 20, cancelDataPacket: 21, filterReject: 22, filterFilter: 23,
  deviceDisconnectAck: 24, startBulkReceiving: 25, stopBulkReceiving: 26,
  bulkReceivingStatus: 27, controlPacket: 100, bulkPacket: 101, isoPacket: 102,
  interruptPacket: 103, bufferedBulkPacket: 104,
};
const TYPE_NAME = Object.fromEntries(Object.entries(TYPE).map(([name, value]) => [value, name]));

const STATUS = { success: 0, cancelled: 1, inval: 2, ioerror: 3, stall: 4, timeout: 5, babble: 6 };
const SPEED_FULL = 1;
const ENDPOINT_TYPE = { control: 0, iso: 1, bulk: 2, interrupt: 3, invalid: 255 };

const CAP = {
  bulkStreams: 0, connectDeviceVersion: 1, filter: 2, deviceDisconnectAck: 3,
  epInfoMaxPacketSize: 4, ids64: 5, bulkLength32: 6, bulkReceiving: 7,
};
const OUR_CAPS = [CAP.connectDeviceVersion, CAP.deviceDisconnectAck, CAP.epInfoMaxPacketSize,
  CAP.ids64, CAP.bulkLength32];

const HEADER_LENGTH = 12;
const HEADER_LENGTH_64 = 16;
const VERSION_LENGTH = 64;
// Nothing QEMU sends a full-speed device comes near this; more is a broken stream.
const MAX_MESSAGE_LENGTH = 64 * 1024;

// Length of each type's own header, for the messages QEMU sends under our capabilities.
const TYPE_HEADER_LENGTH = {
  [TYPE.hello]: VERSION_LENGTH, [TYPE.reset]: 0, [TYPE.setConfiguration]: 1,
  [TYPE.getConfiguration]: 0, [TYPE.setAltSetting]: 2, [TYPE.getAltSetting]: 1,
  [TYPE.startInterruptReceiving]: 1, [TYPE.stopInterruptReceiving]: 1,
  [TYPE.cancelDataPacket]: 0, [TYPE.deviceDisconnectAck]: 0, [TYPE.controlPacket]: 10,
  [TYPE.bulkPacket]: 8, [TYPE.interruptPacket]: 4,
};
const BULK_HEADER_LENGTH_32 = 10;

// The layouts in use: both sides' capabilities, known once the peer's hello is in.
class Wire {
  constructor() {
    this.ids64 = false;
    this.bulkLength32 = false;
  }

  agree(peer) {
    const ours = (cap) => OUR_CAPS.includes(cap);
    this.ids64 = ours(CAP.ids64) && peer.has(CAP.ids64);
    this.bulkLength32 = ours(CAP.bulkLength32) && peer.has(CAP.bulkLength32);
  }

  get headerLength() {
    return this.ids64 ? HEADER_LENGTH_64 : HEADER_LENGTH;
  }

  typeHeaderLength(type) {
    if (type === TYPE.bulkPacket && this.bulkLength32) return BULK_HEADER_LENGTH_32;
    return TYPE_HEADER_LENGTH[type];
  }
}

class ProtocolError extends Error {}

// Endpoint address to its slot in the ep_info arrays: OUT 0-15, IN 16-31.
function endpointSlot(address) {
  return ((address & 0x80) >> 3) | (address & 0x0f);
}

// Splits a byte stream into messages; `onMessage({ type, id, header, data })`.
class MessageReader {
  constructor(wire, onMessage) {
    this.wire = wire;
    this.onMessage = onMessage;
    this.pending = Buffer.alloc(0);
  }

  push(chunk) {
    this.pending = Buffer.concat([this.pending, chunk]);
    // The layout can change with each message (a hello), so it is read again for each.
    while (this.pending.length >= this.wire.headerLength) {
      const size = this.wire.headerLength;
      const type = this.pending.readUInt32LE(0);
      const length = this.pending.readUInt32LE(4);
      const id = size === HEADER_LENGTH_64 ? this.pending.readBigUInt64LE(8)
        : BigInt(this.pending.readUInt32LE(8));
      if (length > MAX_MESSAGE_LENGTH) {
        throw new ProtocolError(`usbredir: a ${length}-byte ${TYPE_NAME[type] ?? type} message`);
      }
      if (this.pending.length < size + length) return;
      const body = this.pending.subarray(size, size + length);
      this.pending = this.pending.subarray(size + length);
      const headerLength = this.wire.typeHeaderLength(type);
      if (headerLength === undefined) {
        throw new ProtocolError(`usbredir: unexpected message ${TYPE_NAME[type] ?? type}`);
      }
      if (body.length < headerLength) {
        throw new ProtocolError(`usbredir: ${TYPE_NAME[type]} of ${body.length} bytes`);
      }
      this.onMessage({
        type, id, header: Buffer.from(body.subarray(0, headerLength)),
        data: Buffer.from(body.subarray(headerLength)),
      });
    }
  }
}

// A message as laid out on the wire now; ids are BigInts.
function message(wire, type, id, header, data = Buffer.alloc(0)) {
  const head = Buffer.alloc(wire.headerLength);
  head.writeUInt32LE(type, 0);
  head.writeUInt32LE(header.length + data.length, 4);
  if (wire.ids64) head.writeBigUInt64LE(BigInt(id), 8);
  else head.writeUInt32LE(Number(BigInt(id) & 0xffffffffn), 8);
  return Buffer.concat([head, header, data]);
}

function hello(wire, version) {
  const header = Buffer.alloc(VERSION_LENGTH + 4);
  header.write(version.slice(0, VERSION_LENGTH - 1), 0, 'latin1');
  let caps = 0;
  for (const cap of OUR_CAPS) caps |= 1 << cap;
  header.writeUInt32LE(caps >>> 0, VERSION_LENGTH);
  return message(wire, TYPE.hello, 0, header);
}

function parseHello({ header, data }) {
  const version = header.toString('latin1').replace(/\0.*$/s, '');
  const caps = data.length >= 4 ? data.readUInt32LE(0) : 0;
  return { version, has: (cap) => (caps & (1 << cap)) !== 0 };
}

function deviceConnect(wire, device) {
  const { deviceClass, subclass, protocol, vendorId, productId, deviceVersion } = device;
  const header = Buffer.alloc(10);
  header.writeUInt8(SPEED_FULL, 0);
  header.writeUInt8(deviceClass, 1);
  header.writeUInt8(subclass, 2);
  header.writeUInt8(protocol, 3);
  header.writeUInt16LE(vendorId, 4);
  header.writeUInt16LE(productId, 6);
  header.writeUInt16LE(deviceVersion, 8);
  return message(wire, TYPE.deviceConnect, 0, header);
}

// interfaces: [{ number, classCode, subclass, protocol }]
function interfaceInfo(wire, interfaces) {
  const header = Buffer.alloc(4 + 4 * 32);
  header.writeUInt32LE(interfaces.length, 0);
  interfaces.forEach((i, n) => {
    header[4 + n] = i.number;
    header[36 + n] = i.classCode;
    header[68 + n] = i.subclass;
    header[100 + n] = i.protocol;
  });
  return message(wire, TYPE.interfaceInfo, 0, header);
}

// endpoints: [{ address, transfer, interval, interfaceNumber, maxPacket }]; endpoint 0 both ways.
function epInfo(wire, endpoints) {
  const header = Buffer.alloc(32 * 3 + 32 * 2);
  header.fill(ENDPOINT_TYPE.invalid, 0, 32);
  for (const e of endpoints) {
    const slot = endpointSlot(e.address);
    header[slot] = e.transfer;
    header[32 + slot] = e.interval;
    header[64 + slot] = e.interfaceNumber;
    header.writeUInt16LE(e.maxPacket, 96 + 2 * slot);
  }
  return message(wire, TYPE.epInfo, 0, header);
}

function parseControlPacket(header) {
  return {
    endpoint: header[0], request: header[1], requestType: header[2], status: header[3],
    value: header.readUInt16LE(4), index: header.readUInt16LE(6), length: header.readUInt16LE(8),
  };
}

function controlPacket(wire, id, request, status, data = Buffer.alloc(0), outLength = 0) {
  const header = Buffer.alloc(10);
  header[0] = request.endpoint;
  header[1] = request.request;
  header[2] = request.requestType;
  header[3] = status;
  header.writeUInt16LE(request.value, 4);
  header.writeUInt16LE(request.index, 6);
  header.writeUInt16LE(data.length || outLength, 8);
  return message(wire, TYPE.controlPacket, id, header, data);
}

function parseDataPacket(type, header) {
  if (type === TYPE.bulkPacket) {
    const high = header.length >= BULK_HEADER_LENGTH_32 ? header.readUInt16LE(8) : 0;
    return { endpoint: header[0], status: header[1], length: header.readUInt16LE(2) + high * 65536,
      streamId: header.readUInt32LE(4) };
  }
  return { endpoint: header[0], status: header[1], length: header.readUInt16LE(2) };
}

function bulkPacket(wire, id, endpoint, status, data = Buffer.alloc(0), outLength = 0) {
  const header = Buffer.alloc(wire.bulkLength32 ? BULK_HEADER_LENGTH_32 : 8);
  const length = data.length || outLength;
  header[0] = endpoint;
  header[1] = status;
  header.writeUInt16LE(length & 0xffff, 2);
  if (wire.bulkLength32) header.writeUInt16LE(length >>> 16, 8);
  return message(wire, TYPE.bulkPacket, id, header, data);
}

function interruptPacket(wire, id, endpoint, status, data) {
  const header = Buffer.alloc(4);
  header[0] = endpoint;
  header[1] = status;
  header.writeUInt16LE(data.length, 2);
  return message(wire, TYPE.interruptPacket, id, header, data);
}

function status(wire, type, id, bytes) {
  return message(wire, type, id, Buffer.from(bytes));
}

module.exports = {
  TYPE, TYPE_NAME, STATUS, CAP, ENDPOINT_TYPE, ProtocolError, Wire, MessageReader, endpointSlot,
  message, hello, parseHello, deviceConnect, interfaceInfo, epInfo, parseControlPacket,
  controlPacket, parseDataPacket, bulkPacket, interruptPacket, status,
};
