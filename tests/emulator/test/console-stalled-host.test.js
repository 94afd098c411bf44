'use strict';
// A host that has the console open but stops reading it: the node keeps serving its client,
// held up by the console at most about a second, and the console comes back when the host
// reads again.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode, PROFILES } = require('../lib/node');
const { ConsoleHost } = require('../usb/console-host');

const GIVE_UP_NANOS = 1000e6;

// Sends "1" and returns the record and how long the client waited for all of it.
function ask(node) {
  const from = node.link.sent.length;
  const askedAt = node.board.nanos;
  node.link.send('1');
  node.board.runUntil(() => node.link.sent.length > from, {
    timeoutNanos: 3 * GIVE_UP_NANOS, what: 'the record',
  });
  node.board.runFor(2e6);
  return { record: node.link.sentText(from), nanos: node.link.sent.at(-1).nanos - askedAt };
}

for (const name of Object.keys(PROFILES)) {
  test(`${name}: a host that stops reading holds the node about a second, once`, () => {
    const node = new OrvaneNode(name);
    const host = new ConsoleHost(node.board);
    node.start();
    host.waitOpen();
    const normal = ask(node);
    const line = `1\r\n${normal.record}\r\n`;
    assert.equal(host.text(), line);

    host.stopReading();
    const replies = [];
    // Each reply puts its echo and record into the console's buffer until that is full; the
    // write that finds it full waits, then gives up.
    while (replies.length < 40 && !replies.some((r) => r.nanos > 100e6)) replies.push(ask(node));
    const held = replies.findIndex((r) => r.nanos > 100e6);
    assert.ok(held > 0, 'the console filled up and held the node');
    assert.ok(replies[held].nanos <= GIVE_UP_NANOS + normal.nanos + 5e6,
      `held ${replies[held].nanos / 1e6} ms`);
    assert.ok(replies[held].nanos >= GIVE_UP_NANOS, 'but waited for the reader first');

    // From then on output is dropped at once: the node is as quick as with nobody stalling.
    for (let i = 0; i < 3; i++) {
      const reply = ask(node);
      assert.equal(reply.record, normal.record);
      assert.ok(reply.nanos < normal.nanos * 1.2, `reply ${i} after giving up took ${reply.nanos / 1e6} ms`);
    }
    node.send('2');
    assert.deepEqual(node.outputs(), [true, false, false], 'commands still act at once');

    // Reading again: the buffered lines come first, oldest first, then new output as lines.
    host.resumeReading();
    node.board.runFor(5e6);
    const buffered = host.text(line.length);
    assert.ok(line.repeat(held + 1).startsWith(buffered),
      `what was buffered comes out in order: ${JSON.stringify(buffered)}`);
    assert.ok(buffered.length >= 256, 'a full buffer of it');
    // A line the give-up cut short is ended before new output, so nothing is glued onto it.
    const lineEnd = buffered.endsWith('\n') ? '' : '\r\n';
    const from = host.received.length;
    node.send('3');
    const record = ask(node).record;
    assert.equal(host.text(from), `${lineEnd}3\r\n1\r\n${record}\r\n`);
  });
}
