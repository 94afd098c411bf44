'use strict';
// The port queues at most 31 received bytes while the node is busy; bytes arriving beyond
// that are dropped, not held back somewhere and handled later.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode, PROFILES } = require('../lib/node');

const QUEUE_CAPACITY = 31;

for (const name of Object.keys(PROFILES)) {
  test(`${name}: of 40 bytes arriving during a reply, the first 31 are handled`, () => {
    const node = new OrvaneNode(name).start();
    // The sensor holds the clock low after every byte, so the reply takes far longer than
    // the 40 bytes take to arrive.
    node.bus.stretchNanos = 1e6;
    const toggles = '23'.repeat(20);
    const from = node.board.edges.length;
    node.link.send(`1${toggles}`);
    node.board.runUntil(() => node.link.sent.length > 0, { timeoutNanos: 200e6, what: 'reply' });
    const replyDone = node.board.nanos;
    assert.ok(node.link.wireIdle, 'all 40 bytes arrived while the reply was being built');
    assert.ok(node.link.fed.at(-1).nanos < node.bus.transactions.at(-1).startNanos,
      'the last byte arrived before the last sensor read');
    node.bus.stretchNanos = 0;
    node.board.runFor(10e6);
    const edges = node.outputEdges(from);
    assert.deepEqual(edges, [...toggles.slice(0, QUEUE_CAPACITY)].map((c) => [1, c === '2' ? 1 : 0]));
    assert.equal(node.outputs()[0], true, 'the 31st byte, a "2", was the last handled');
    assert.ok(node.board.edges[from].nanos > replyDone - 1, 'handled after the reply');
    // And the node goes on normally.
    node.send('3');
    assert.equal(node.outputs()[0], false);
  });

  test(`${name}: a long burst while the node is idle is handled whole`, () => {
    const node = new OrvaneNode(name).start();
    const toggles = '23'.repeat(50);
    const from = node.board.edges.length;
    node.send(toggles);
    assert.equal(node.outputEdges(from).length, toggles.length);
    assert.equal(node.outputs()[0], false);
  });
}
