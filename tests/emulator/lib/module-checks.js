'use strict';
// What the module tests share: factory modules, the node's bound on set-up, and the check
// that the link works end to end.

const assert = require('node:assert/strict');
const { MODULE_NAME } = require('./node');
const { ModuleFlash, factorySettings } = require('./hc05-commands');
const { pairingPin } = require('./profiles');

const PIN = pairingPin();
// The node's own bound on set-up, and what start-up before it (sensor, console) takes.
const SETUP_BOUND_NANOS = 1.5e9;
const BEFORE_SETUP_NANOS = 60e6;

const SET_UP = { name: MODULE_NAME, role: 0, uart: { baud: 115200, stop: 0, parity: 0 } };

function factoryFlash(options) {
  return new ModuleFlash(factorySettings(options));
}

// The node answers "1" with a record and "2" switches output 1: the link works end to end.
function assertServes(node, what) {
  // 20 bytes take 21 ms at 9600.
  const reply = node.request(node.profile.layout === 'fixed' ? 20 : 16, 100e6);
  assert.match(reply, /^[ 0-9.,]+$/, `${what}: a record`);
  node.send('2');
  assert.equal(node.outputs()[0], true, `${what}: output 1 switched`);
}

// Whether the chip drives the module's KEY high (null: not driven at all).
function keyHigh(node) {
  return node.board.outputLevel(node.profile.link.keyPin);
}

module.exports = {
  PIN, SETUP_BOUND_NANOS, BEFORE_SETUP_NANOS, SET_UP, factoryFlash, assertServes, keyHigh,
};
