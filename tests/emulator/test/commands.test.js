'use strict';
// The command bytes on the emulated chip: "2".."7" switch the profile's outputs, in arrival
// order; every other byte changes nothing and is never answered.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode, PROFILES } = require('../lib/node');

const ALL_LOW = [false, false, false];

for (const name of Object.keys(PROFILES)) {
  test(`${name}: each command drives its output and only that one`, () => {
    const cases = [
      { send: '2', outputs: [true, false, false] },
      { send: '4', outputs: [false, true, false] },
      { send: '6', outputs: [false, false, true] },
      { send: '246', outputs: [true, true, true] },
      { send: '2463', outputs: [false, true, true] },
      { send: '2465', outputs: [true, false, true] },
      { send: '2467', outputs: [true, true, false] },
      { send: '3', outputs: ALL_LOW }, // off stays off
      { send: '22', outputs: [true, false, false] }, // on stays on
    ];
    for (const { send, outputs } of cases) {
      const node = new OrvaneNode(name).start();
      node.send(send);
      assert.deepEqual(node.outputs(), outputs, `after ${JSON.stringify(send)}`);
      assert.equal(node.link.sent.length, 0, `${JSON.stringify(send)} is not answered`);
    }
  });

  test(`${name}: "23" in one go drives output 1 high, then low`, () => {
    const node = new OrvaneNode(name).start();
    const from = node.board.edges.length;
    node.send('23');
    assert.deepEqual(node.outputEdges(from), [[1, 1], [1, 0]]);
    const [high, low] = node.board.edges.slice(from);
    const [first, second] = node.link.fed.slice(-2);
    // Each byte is handled after it arrives, and in the order it came.
    assert.ok(high.nanos >= first.nanos && low.nanos >= second.nanos && low.nanos >= high.nanos);
  });

  test(`${name}: bytes that are not commands change nothing and send nothing`, () => {
    const node = new OrvaneNode(name).start();
    node.send('2');
    const from = node.board.edges.length;
    node.send(Buffer.from([0x30, 0x38, 0x61, 0x0d, 0x0a, 0x00, 0xff, 0x31 + 0x80, 0x20]));
    assert.deepEqual(node.outputs(), [true, false, false]);
    assert.deepEqual(node.outputEdges(from), []);
    assert.equal(node.link.sent.length, 0);
    node.send('3'); // and commands still work afterwards
    assert.deepEqual(node.outputs(), ALL_LOW);
  });

  test(`${name}: a terminal's "2" with CR LF switches output 1 and nothing else`, () => {
    const node = new OrvaneNode(name).start();
    node.send('2\r\n');
    assert.deepEqual(node.outputs(), [true, false, false]);
    assert.equal(node.link.sent.length, 0);
  });
}
