'use strict';
// The console's USB device as a desktop host sees it: what it enumerates as, the CDC requests
// a terminal sends, requests it must refuse, and a bus reset.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode, PROFILES } = require('../lib/node');
const { DEFAULT_FLASH_UNIQUE_ID } = require('../lib/board');
const {
  ConsoleHost, splitDescriptors, parseLineCoding, DESCRIPTOR_INTERFACE, DESCRIPTOR_ENDPOINT,
} = require('../usb/console-host');

const INTERFACE_ASSOCIATION = 0x0b;
const CS_INTERFACE = 0x24;

function openConsole(name, options) {
  const node = new OrvaneNode(name);
  const host = new ConsoleHost(node.board, options);
  node.start();
  host.waitOpen();
  return { node, host };
}

// The interfaces of a configuration, each with the class-specific and endpoint descriptors
// that follow it.
function interfacesOf(configuration) {
  const interfaces = [];
  for (const { type, bytes } of splitDescriptors(configuration).slice(1)) {
    if (type === DESCRIPTOR_INTERFACE) {
      interfaces.push({
        number: bytes[2], classCode: bytes[5], subclass: bytes[6], endpointCount: bytes[4],
        functional: {}, endpoints: [],
      });
    } else if (type === CS_INTERFACE) {
      interfaces.at(-1).functional[bytes[2]] = [...bytes.subarray(3)];
    } else if (type === DESCRIPTOR_ENDPOINT) {
      interfaces.at(-1).endpoints.push({
        address: bytes[2], transfer: bytes[3] & 3, maxPacket: bytes[4] | (bytes[5] << 8),
      });
    }
  }
  return interfaces;
}

for (const name of Object.keys(PROFILES)) {
  test(`${name}: enumerates as one CDC-ACM serial port with the board's serial number`, () => {
    const { node, host } = openConsole(name);
    assert.ok(host.transfers.every((t) => t.status === 'ok'), 'every enumeration step answered');

    const device = Buffer.from(host.device);
    assert.equal(device.length, 18);
    assert.deepEqual(Buffer.from(host.shortDevice), device, 'same descriptor before SET_ADDRESS');
    assert.equal(device.readUInt16LE(2), 0x0200, 'USB 2.0');
    assert.deepEqual([...device.subarray(4, 7)], [0xef, 0x02, 0x01], 'uses an association');
    assert.equal(device[7], 64, 'endpoint 0 packet size');
    assert.equal(device.readUInt16LE(8), 0x2e8a, 'vendor id');
    assert.equal(device[17], 1, 'one configuration');

    const config = Buffer.from(host.configuration);
    assert.equal(config.readUInt16LE(2), config.length, 'wTotalLength covers every descriptor');
    assert.equal(config[4], 2, 'two interfaces');
    const association = splitDescriptors(host.configuration)[1];
    assert.equal(association.type, INTERFACE_ASSOCIATION);
    assert.deepEqual([...association.bytes.subarray(2, 6)], [0, 2, 0x02, 0x02]);

    const [comm, data] = interfacesOf(host.configuration);
    assert.deepEqual([comm.number, comm.classCode, comm.subclass], [0, 0x02, 0x02]);
    assert.deepEqual(comm.endpoints.map((e) => [e.address & 0x80, e.transfer]), [[0x80, 3]],
      'one interrupt IN notification endpoint');
    assert.deepEqual(comm.functional[0x06], [comm.number, data.number], 'union: comm + data');
    assert.equal(comm.functional[0x01][1], data.number, 'call management names the data one');
    assert.ok(comm.functional[0x02][0] & 0x02, 'line coding and control line state understood');
    assert.equal(comm.functional[0x00].length, 2, 'header functional descriptor');

    assert.equal(data.classCode, 0x0a);
    assert.deepEqual(data.endpoints.map((e) => [e.address & 0x80, e.transfer, e.maxPacket]).sort(),
      [[0, 2, 64], [0x80, 2, 64]], 'bulk OUT and bulk IN, 64 bytes each');
    for (const e of comm.endpoints.concat(data.endpoints)) assert.equal(e.address, e.address & 0x8f);

    assert.deepEqual([...host.languages], [4, 3, 0x09, 0x04], 'English (US) strings');
    assert.equal(host.strings[device[14]], 'Orvane');
    assert.match(host.strings[device[15]], /\S/);
    assert.equal(host.strings[device[16]], DEFAULT_FLASH_UNIQUE_ID, 'the flash unique ID');
  });

  test(`${name}: a descriptor read shorter than the descriptor gets its first bytes`, () => {
    const { host } = openConsole(name);
    const full = { 1: host.device, 2: host.configuration };
    const reads = [
      { type: 1, length: 8, packets: [8] }, // a host's first question: endpoint 0's packet size
      { type: 2, length: 9, packets: [9] },
      { type: 2, length: 64, packets: [64] }, // all it asked for: no empty packet after it
      { type: 2, length: 65, packets: [64, 1] },
      { type: 2, length: 1000, packets: [64, 11] }, // all of it, ended by the short packet
    ];
    for (const { type, length, packets } of reads) {
      const read = host.getDescriptor(type, 0, length);
      host.settle();
      assert.equal(read.status, 'ok');
      assert.deepEqual(read.data, [...full[type]].slice(0, length), `type ${type}, ${length} bytes`);
      assert.deepEqual(read.packets, packets, `packets of type ${type}, ${length} bytes`);
    }
  });

  test(`${name}: line coding set by the host reads back as set`, () => {
    const { host } = openConsole(name);
    const read = host.getLineCoding();
    host.settle();
    assert.deepEqual(parseLineCoding(read.data), { baud: 115200, stopBits: 0, parity: 0, dataBits: 8 });
    const codings = [
      { baud: 9600, stopBits: 2, parity: 2, dataBits: 7 },
      { baud: 1000000, stopBits: 0, parity: 1, dataBits: 8 },
      { baud: 300, stopBits: 1, parity: 0, dataBits: 5 },
    ];
    for (const coding of codings) {
      const set = host.setLineCoding(coding);
      const get = host.getLineCoding();
      host.settle();
      assert.equal(set.status, 'ok');
      assert.deepEqual(parseLineCoding(get.data), coding);
    }
  });

  test(`${name}: requests the device does not support stall, and it answers the next one`, () => {
    const { host } = openConsole(name);
    const refused = [
      { what: 'a vendor request', setup: { requestType: 0xc0, request: 0x01, length: 4 } },
      { what: 'the device qualifier', setup: { requestType: 0x80, request: 0x06, value: 0x0600, length: 10 } },
      { what: 'a string that does not exist', setup: { requestType: 0x80, request: 0x06, value: 0x0309, length: 255 } },
      { what: 'a second configuration', setup: { requestType: 0x80, request: 0x06, value: 0x0201, length: 9 } },
      { what: 'SET_CONFIGURATION 2', setup: { requestType: 0x00, request: 0x09, value: 2 } },
      { what: 'a class request to the data interface', setup: { requestType: 0xa1, request: 0x21, index: 1, length: 7 } },
      { what: 'an unknown class request', setup: { requestType: 0x21, request: 0x7f, index: 0 } },
      { what: 'line coding too short to hold one', setup: { requestType: 0x21, request: 0x20, index: 0, length: 3 }, out: new Uint8Array([1, 2, 3]) },
    ];
    for (const { what, setup, out } of refused) {
      const transfer = host.control(setup, out ?? null);
      const after = host.getDescriptor(1, 0, 18);
      host.settle();
      assert.equal(transfer.status, 'stall', what);
      assert.equal(after.status, 'ok', `answers after ${what}`);
      assert.deepEqual(after.data, [...host.device]);
    }
    const coding = host.getLineCoding();
    host.settle();
    assert.equal(parseLineCoding(coding.data).baud, 115200, 'a refused request changed nothing');
  });

  test(`${name}: after a bus reset the host enumerates it again and the console works`, () => {
    const { node, host } = openConsole(name);
    node.send('2');
    assert.equal(host.text(), '2\r\n');
    host.opened = false;
    host.busReset();
    host.waitOpen();
    const from = host.received.length;
    node.send('4');
    assert.equal(host.text(from), '4\r\n');
    assert.deepEqual(node.outputs(), [true, true, false]);
  });
}
