'use strict';
// The HELLO gate as a peer sees it on the chip: bytes that only start like a frame are held a
// little, then echoed on the USB console in the order they came and acted on as ordinary
// bytes, and "1" is answered after them; a whole HELLO is answered with HELLO_REPLY and never
// reaches the application.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode } = require('../lib/node');
const { ConsoleHost } = require('../usb/console-host');
const { UpdateRemote } = require('../lib/update-remote');
const { TYPE, HELLO_PAYLOAD, encodeFrame } = require('../lib/update-frames');
const { forLayout, DEFAULT_AIR_RECORD } = require('../lib/expected-records');

// The gate lets a held byte go at most 100 ms after the last one came; the echo then needs
// the application's next pass and a USB poll.
const HOLD_LIMIT_NANOS = 100e6;
const ECHO_SLACK_NANOS = 5e6;
// Bytes that stop matching a HELLO are let go at once, not at the hold's end.
const PROMPT_NANOS = 10e6;

function expectedRecord(profile, outputs) {
  const record = forLayout(DEFAULT_AIR_RECORD, profile);
  if (profile.layout !== 'FixedFieldsWithOutputs') return record;
  return record.replace(/(,[01]){3}$/, outputs.map((on) => `,${on ? 1 : 0}`).join(''));
}

const echoed = (bytes) => Buffer.from([...bytes].flatMap((b) => [b, 0x0d, 0x0a])).toString('latin1');

const hello = (sequence) => encodeFrame(TYPE.HELLO, sequence, HELLO_PAYLOAD);
const withBadCrc = (frame) => {
  const copy = Buffer.from(frame);
  copy[copy.length - 1] ^= 0x01;
  return copy;
};

// Each case in turn on one node: what the peer sends, how soon all of it must be echoed after
// its last byte came, and the outputs it leaves (command bytes among it are commands).
const CASES = [
  { what: 'a lone 0x00', bytes: Buffer.from([0x00]), within: HOLD_LIMIT_NANOS, outputs: [false, false, false] },
  { what: '0x00 0xF0', bytes: Buffer.from([0x00, 0xf0]), within: HOLD_LIMIT_NANOS, outputs: [false, false, false] },
  { what: 'the preamble, then a command byte', bytes: Buffer.from([0x00, 0xf0, 0x4f, 0x55, 0x32]),
    within: PROMPT_NANOS, outputs: [true, false, false] },
  { what: 'a command, 0x00, a command', bytes: Buffer.from([0x34, 0x00, 0x36]),
    within: PROMPT_NANOS, outputs: [true, true, true] },
  { what: 'a whole LEAVE frame', bytes: encodeFrame(TYPE.LEAVE, 1), within: PROMPT_NANOS,
    outputs: [true, true, true] },
  { what: 'a whole DATA frame', bytes: encodeFrame(TYPE.DATA, 2, Buffer.alloc(40, 0x61)),
    within: PROMPT_NANOS, outputs: [true, true, true] },
  { what: 'a HELLO with a bad CRC', bytes: withBadCrc(hello(3)), within: PROMPT_NANOS, outputs: [true, true, true] },
  { what: 'a HELLO with another payload', bytes: encodeFrame(TYPE.HELLO, 4, Buffer.from('ORVUPDAX', 'latin1')),
    within: PROMPT_NANOS, outputs: [true, true, true] },
  { what: 'a HELLO cut short', bytes: hello(5).subarray(0, 15), within: HOLD_LIMIT_NANOS, outputs: [true, true, true] },
];

test('bytes that only start like a frame are echoed in order and "1" is answered after them', () => {
  const node = new OrvaneNode('Orvane');
  const host = new ConsoleHost(node.board);
  node.start();
  host.waitOpen();
  const { board, link, profile } = node;

  for (const { what, bytes, within, outputs } of CASES) {
    const consoleFrom = host.received.length;
    const sentFrom = link.sent.length;
    const lastArrives = link.send(bytes);
    const expected = echoed(bytes);
    board.runUntil(() => host.received.length - consoleFrom >= expected.length, {
      timeoutNanos: 1e9, what: `the echo of ${what}`,
    });
    const echoedBy = host.received.at(-1).nanos;
    assert.equal(host.text(consoleFrom), expected, `${what}: echoed as sent, in order`);
    assert.ok(echoedBy - lastArrives <= within + ECHO_SLACK_NANOS,
      `${what}: echoed ${(echoedBy - lastArrives) / 1e6} ms after its last byte`);
    assert.equal(link.sentText(sentFrom), '', `${what}: nothing sent back`);
    // The sketch switches an output after echoing its command, and the console's host may
    // take the echo before the switch: give the loop a moment.
    board.runFor(2e6);
    assert.deepEqual(node.outputs(), outputs, `${what}: outputs`);

    const record = expectedRecord(profile, outputs);
    link.send('1');
    board.runUntil(() => link.sent.length - sentFrom >= record.length, {
      timeoutNanos: 200e6, what: `the record after ${what}`,
    });
    host.settle();
    board.runFor(2e6);
    assert.equal(link.sentText(sentFrom), record, `${what}: "1" answered`);
    assert.equal(host.text(consoleFrom), `${expected}1\r\n${record}\r\n`, `${what}: console`);
  }
});

test('a whole HELLO is answered with HELLO_REPLY and never echoed', () => {
  const node = new OrvaneNode('Orvane');
  const host = new ConsoleHost(node.board);
  node.start();
  host.waitOpen();
  const { board, link, profile } = node;
  node.send('2');
  host.settle();
  const consoleFrom = host.received.length;

  const remote = new UpdateRemote(node);
  const reply = remote.hello();
  assert.equal(reply.name, 'HELLO_REPLY');
  assert.equal(reply.frame.sequence, remote.sequence, 'the HELLO\'s sequence echoed');
  assert.equal(remote.leave().name, 'LEFT');
  board.runFor(HOLD_LIMIT_NANOS + ECHO_SLACK_NANOS);
  assert.equal(host.text(consoleFrom), '', 'neither frame reached the application');

  const record = expectedRecord(profile, [true, false, false]);
  const sentFrom = link.sent.length;
  link.send('1');
  board.runUntil(() => link.sent.length - sentFrom >= record.length, { timeoutNanos: 200e6, what: 'the record' });
  host.settle();
  board.runFor(2e6);
  assert.equal(link.sentText(sentFrom), record);
  assert.equal(host.text(consoleFrom), `1\r\n${record}\r\n`);
  assert.deepEqual(node.outputs(), [true, false, false]);
});
