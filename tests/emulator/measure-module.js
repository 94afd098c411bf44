'use strict';
// Prints how long the node takes to serve through its Bluetooth module, and how much of set-up
// the core sleeps, for the module cases that matter most:
//   node measure-module.js
// Each figure is emulated time from power-up (or from the chip's reset, for a module that
// kept its power) to a remote's first "1" answered through the module.

const { OrvaneNode, setUpFlash } = require('./lib/node');
const { factoryFlash, firstAnswered, keyHigh } = require('./lib/module-checks');

const ms = 1e6;
const CASES = [
  { what: 'set up before, kept powered, KEY as a level', board: { chipReset: 'run-pin' }, module: {} },
  { what: 'set up before, kept powered, KEY until reset, reset 50 ms', board: { chipReset: 'run-pin' },
    module: { keyMode: 'untilReset', resetNanos: 50 * ms } },
  { what: 'set up before, kept powered, KEY until reset, reset 1 s', board: { chipReset: 'run-pin' },
    module: { keyMode: 'untilReset', resetNanos: 1000 * ms } },
  { what: 'set up before, powered up together, boots 600 ms, reset 1 s', module: { bootNanos: 600 * ms } },
  { what: 'factory 9600, powered up together, boots 1 s, reset 1 s', factory: 9600, module: {} },
  { what: 'factory 38400, powered up together, boots 1 s, reset 1 s', factory: 38400, module: {} },
  { what: 'factory 9600, powered up together, KEY until reset, boots 1 s, reset 1 s', factory: 9600,
    module: { keyMode: 'untilReset' } },
];

function measure({ board = {}, module, factory }) {
  const flash = factory ? factoryFlash({ baud: factory }) : setUpFlash();
  const node = new OrvaneNode('Orvane', { connected: false, board, module: { ...module, flash } });
  const b = node.board;
  // Set-up as the time from KEY first raised to KEY low with the link's interrupt on.
  b.runUntil(() => keyHigh(node) === true, { timeoutNanos: 1e9, what: 'KEY raised' });
  // A remote paired before tries to connect all the while; one pairs with a factory module
  // only once it carries the node's PIN.
  if (!factory) node.link.setConnected(true);
  const before = { ...b.activity };
  const from = b.nanos;
  b.runUntil(() => keyHigh(node) === false && (node.link.uart.interruptMask & 0x10) !== 0 &&
    !node.moduleSetupRunning(), { timeoutNanos: 11e9, what: 'set-up over' });
  const awake = b.activity.awakeCycles - before.awakeCycles;
  const asleep = b.activity.asleepCycles - before.asleepCycles;
  const setup = b.nanos - from;
  const answeredAt = firstAnswered(node, { remote: factory ? 'after' : 'waiting' });
  return `first "1" answered ${(answeredAt / ms).toFixed(1)} ms; set-up ` +
    `${(setup / ms).toFixed(1)} ms, ${(100 * asleep / (awake + asleep)).toFixed(2)} % asleep`;
}

for (const row of CASES) {
  let result;
  try {
    result = measure(row);
  } catch (error) {
    result = `no "1" answered: ${error.message}`;
  }
  console.log(`${row.what}: ${result}`);
}
