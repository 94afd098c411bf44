'use strict';
// The usbredir framing on its own: messages however the stream splits them, the layouts the
// two hellos agree on, and streams that break the protocol.

const test = require('node:test');
const assert = require('node:assert/strict');
const redir = require('./usbredir');

const { TYPE, CAP } = redir;

function peerHello(caps) {
  const wire = new redir.Wire();
  const header = Buffer.alloc(64 + 4);
  header.write('peer', 0, 'latin1');
  header.writeUInt32LE(caps.reduce((all, cap) => all | (1 << cap), 0), 64);
  return redir.message(wire, TYPE.hello, 0, header);
}

function readAll(wire, chunks) {
  const messages = [];
  const reader = new redir.MessageReader(wire, (m) => {
    messages.push(m);
    if (m.type === TYPE.hello) wire.agree(redir.parseHello(m));
  });
  for (const chunk of chunks) reader.push(chunk);
  return messages;
}

test('messages come out whole however the stream is cut, and the hello switches the layout', () => {
  const later = new redir.Wire();
  later.agree(redir.parseHello({ header: Buffer.alloc(64), data: Buffer.from([0x60, 0, 0, 0]) }));
  assert.equal(later.ids64 && later.bulkLength32, true, 'both sides have 64-bit ids and lengths');
  const request = Buffer.alloc(10);
  request[0] = 0x82;
  request.writeUInt16LE(0x0080, 2);
  const bulk = redir.message(later, TYPE.bulkPacket, 0x1234567890n, request);
  const control = redir.message(later, TYPE.controlPacket, 7n,
    Buffer.from([0, 0x20, 0x21, 0, 0, 0, 0, 0, 7, 0]), Buffer.from([0x80, 0x25, 0, 0, 0, 0, 8]));
  const stream = Buffer.concat([peerHello([CAP.ids64, CAP.bulkLength32]), bulk, control]);
  for (const cut of [stream.length, 1, 3, 16, 17, 70]) {
    const chunks = [];
    for (let at = 0; at < stream.length; at += cut) chunks.push(stream.subarray(at, at + cut));
    const messages = readAll(new redir.Wire(), chunks);
    assert.deepEqual(messages.map((m) => [m.type, m.id]),
      [[TYPE.hello, 0n], [TYPE.bulkPacket, 0x1234567890n], [TYPE.controlPacket, 7n]], `cut ${cut}`);
    assert.deepEqual(redir.parseDataPacket(TYPE.bulkPacket, messages[1].header),
      { endpoint: 0x82, status: 0, length: 128, streamId: 0 });
    assert.deepEqual([...messages[2].data], [0x80, 0x25, 0, 0, 0, 0, 8], 'control data after its header');
  }
});

test('a peer without 64-bit ids keeps the 12-byte header and 16-bit bulk lengths', () => {
  const wire = new redir.Wire();
  const messages = readAll(wire, [peerHello([CAP.epInfoMaxPacketSize]),
    redir.message(new redir.Wire(), TYPE.bulkPacket, 9n, Buffer.from([0x02, 0, 3, 0, 0, 0, 0, 0]),
      Buffer.from('abc'))]);
  assert.equal(wire.headerLength, 12);
  assert.equal(messages[1].id, 9n);
  assert.deepEqual(messages[1].data, Buffer.from('abc'));
});

test('a stream that breaks the protocol is refused with one line', () => {
  const wire = new redir.Wire();
  const huge = Buffer.alloc(12);
  huge.writeUInt32LE(TYPE.bulkPacket, 0);
  huge.writeUInt32LE(1 << 24, 4);
  const cases = [
    { bytes: huge, error: /a 16777216-byte bulkPacket message/ },
    { bytes: redir.message(wire, 99, 0n, Buffer.alloc(0)), error: /unexpected message 99/ },
    { bytes: redir.message(wire, TYPE.controlPacket, 0n, Buffer.alloc(4)),
      error: /controlPacket of 4 bytes/ },
  ];
  for (const { bytes, error } of cases) {
    const reader = new redir.MessageReader(new redir.Wire(), () => {});
    assert.throws(() => reader.push(bytes), (e) => e instanceof redir.ProtocolError && error.test(e.message));
  }
});

test('endpoint slots: OUT endpoints first, then IN', () => {
  assert.deepEqual([0x00, 0x80, 0x02, 0x81, 0x8f].map(redir.endpointSlot), [0, 16, 2, 17, 31]);
});
