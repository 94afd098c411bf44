'use strict';
// The link timed as on silicon: the reply leaves one frame time a byte, and a received byte
// reaches the application through the UART's interrupts as programmed (four bytes waiting, or
// fewer after 32 idle bit periods), not the moment its stop bit is in.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode } = require('../lib/node');

const BIT_NANOS = 1e9 / 115200;
const FRAME_NANOS = 10 * BIT_NANOS;
// Time for the interrupt, the ring and the loop to act on a byte once the UART has raised it,
// with their code in the XIP cache: the first command after a start fetches it from flash
// (about 140 cache lines, some 0.4 ms), so each timing below is taken on a node that has
// handled the same command once before.
const HANDLING_NANOS = 50e3;

function warmedUp(commands) {
  const node = new OrvaneNode('Orvane').start();
  node.send(commands);
  node.board.runFor(1e6);
  return node;
}

test('the reply leaves back to back, one frame time a byte', () => {
  const node = new OrvaneNode('Orvane').start();
  node.request(20);
  const sent = node.link.sent;
  const gaps = sent.slice(1).map((byte, i) => byte.nanos - sent[i].nanos);
  for (const gap of gaps) assert.ok(Math.abs(gap - FRAME_NANOS) < 0.01 * FRAME_NANOS, `gap ${gap} ns`);
});

test('a lone command byte is handled after the receive timeout, not at once', () => {
  const node = warmedUp('23');
  const from = node.board.edges.length;
  node.send('2');
  const arrived = node.link.fed.at(-1).nanos;
  const edge = node.board.edges.slice(from).find((e) => e.level);
  const delay = edge.nanos - arrived;
  assert.ok(delay >= 31 * BIT_NANOS, `handled ${delay} ns after its stop bit: before the timeout`);
  assert.ok(delay < 32 * BIT_NANOS + HANDLING_NANOS, `handled ${delay} ns after its stop bit`);
});

test('the fourth byte waiting raises the interrupt at once', () => {
  const node = warmedUp('2323');
  const from = node.board.edges.length;
  node.send('2323');
  const fourth = node.link.fed.at(-1).nanos;
  const edges = node.board.edges.slice(from);
  assert.equal(edges.length, 4);
  assert.ok(edges[0].nanos >= fourth, 'none handled before the level was reached');
  assert.ok(edges[3].nanos - fourth < HANDLING_NANOS, `${edges[3].nanos - fourth} ns after it`);
});
