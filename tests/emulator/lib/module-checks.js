'use strict';
// What the module tests share: factory modules, the node's bound on set-up, and the check
// that the link works end to end.

const assert = require('node:assert/strict');
const { MODULE_NAME } = require('./node');
const { ModuleFlash, factorySettings } = require('./hc05-commands');
const { pairingPin } = require('./profiles');
const { DEFAULT_AIR_RECORD, forLayout } = require('./expected-records');

const PIN = pairingPin();
// The node's own bound on set-up, and what start-up before it (sensor, console) takes.
const SETUP_BOUND_NANOS = 10e9;
const BEFORE_SETUP_NANOS = 60e6;

const SET_UP = { name: MODULE_NAME, role: 0, uart: { baud: 115200, stop: 0, parity: 0 } };

function factoryFlash(options) {
  return new ModuleFlash(factorySettings(options));
}

// The node answers "1" with a record and "2" switches output 1: the link works end to end.
function assertServes(node, what) {
  // 20 bytes take 21 ms at 9600.
  const reply = node.request(forLayout(DEFAULT_AIR_RECORD, node.profile).length, 100e6);
  assert.match(reply, /^[ 0-9.,]+$/, `${what}: a record`);
  node.send('2');
  assert.equal(node.outputs()[0], true, `${what}: output 1 switched`);
}

// Whether the chip drives the module's KEY high (null: not driven at all).
function keyHigh(node) {
  return node.board.outputLevel(node.profile.link.keyPin);
}

// The remote asks to connect and sends "1" once, as it connects: a request lost is never asked
// again. Returns where its answer begins in what the remote receives.
function remoteAsksOnce(node) {
  const { link } = node;
  const from = link.sent.length;
  const request = { from, asked: () => request.connectedAt !== null, connectedAt: null };
  link.onRemoteConnected = () => {
    if (request.connectedAt !== null) return;
    request.connectedAt = node.board.nanos;
    link.send('1');
  };
  link.setConnected(true);
  return request;
}

// Runs until the remote's one "1" is answered with a record, and returns the emulated time of
// the record's first byte. A connected remote is served promptly: within the time a request
// takes, not after a wait of set-up's.
function answered(node, request, timeoutNanos) {
  const { board, link } = node;
  const { from } = request;
  const { length } = forLayout(DEFAULT_AIR_RECORD, node.profile);
  try {
    board.runUntil(() => link.sent.length - from >= length, {
      timeoutNanos, what: 'the remote\'s one "1" answered',
    });
  } catch (error) {
    error.message += request.asked() ? ' (it was sent)' : ' (the remote never connected)';
    throw error;
  }
  assert.match(link.sentText(from), /^[ 0-9.,]+$/, 'a record');
  const at = link.sent[from].nanos;
  const waited = at - request.connectedAt;
  assert.ok(waited < SERVED_WITHIN_NANOS, `answered ${(waited / 1e6).toFixed(1)} ms after the remote connected`);
  return at;
}

// Runs a node built with `connected: false` until a remote's "1" is answered through the
// module, and returns the emulated time of the record's first byte. The remote asks to connect
// (`remote`) as soon as set-up raises KEY ('waiting': a remote paired before, trying all the
// while, which connects the moment the module is in data mode, or `remoteDelayNanos` after), or
// once set-up is over ('after': a module the remote pairs with only once it carries the
// node's PIN). It asks once.
function firstAnswered(node, { remote = 'waiting', timeoutNanos = 12e9 } = {}) {
  const { board, link } = node;
  const end = board.nanos + timeoutNanos;
  if (remote === 'waiting') {
    board.runUntil(() => keyRaisedSince(node), { timeoutNanos, what: 'KEY raised' });
  } else {
    board.runUntil(() => !node.moduleSetupRunning() && keyHigh(node) === false &&
      (link.uart.interruptMask & UART_INT_RX) !== 0, { timeoutNanos, what: 'set-up over' });
  }
  return answered(node, remoteAsksOnce(node), end - board.nanos);
}

// Whether the chip raised KEY after `nanos` (at all, by default).
function keyRaisedSince(node, nanos = -Infinity) {
  return node.board.edges.some((e) => e.pin === node.profile.link.keyPin && e.level && e.nanos > nanos);
}

// The module ends in data mode at the baud the chip's UART runs at, and KEY was never raised
// under a live link.
function assertDataModeAtChipBaud(node, what) {
  const { link } = node;
  assert.equal(link.mode, 'data', `${what}: module in data mode`);
  assert.ok(Math.abs(link.uart.baudRate - link.lineBaud) < 0.01 * link.lineBaud,
    `${what}: chip at ${link.uart.baudRate}, module at ${link.lineBaud}`);
  assert.equal(link.keyRaisedWhileConnected, 0, `${what}: KEY raised while a remote was connected`);
}

const UART_INT_RX = 1 << 4;
const SERVED_WITHIN_NANOS = 20e6;

module.exports = {
  PIN, SETUP_BOUND_NANOS, BEFORE_SETUP_NANOS, SET_UP, factoryFlash, assertServes, keyHigh,
  firstAnswered, remoteAsksOnce, answered, assertDataModeAtChipBaud, keyRaisedSince,
};
