'use strict';
// Prints how long the node takes to serve through its Bluetooth module, and how much of set-up
// the core sleeps, for the module cases that matter most, each with quick replies (1 ms) and
// with the slowest the node must work with (110 ms a query, 150 ms a settings write):
//   node measure-module.js
// Each figure is emulated time from power-up (or from the chip's reset, for a module that
// kept its power) to a remote's one "1" answered through the module. A remote paired before
// tries to connect from the moment set-up raises KEY; one pairs with a factory module only once
// set-up is over. After a watchdog restart the remote asks as soon as the chip's UART listens.

const { OrvaneNode, setUpFlash } = require('./lib/node');
const {
  factoryFlash, firstAnswered, keyHigh, remoteAsksOnce, answered,
} = require('./lib/module-checks');
const { watchdogRestart, askOnceTheUartListens } = require('./lib/restart-checks');

const ms = 1e6;
const LATENCIES = { 'quick replies': { replyNanos: 1 * ms, writeNanos: 1 * ms }, 'slowest replies': {} };
const CASES = [
  { what: 'set up before, RUN pin restart, KEY as a level', board: { chipReset: 'run-pin' }, module: {} },
  { what: 'set up before, RUN pin restart, KEY until reset, reset 50 ms', board: { chipReset: 'run-pin' },
    module: { keyMode: 'untilReset', resetNanos: 50 * ms } },
  { what: 'set up before, RUN pin restart, KEY until reset, reset 1 s', board: { chipReset: 'run-pin' },
    module: { keyMode: 'untilReset', resetNanos: 1000 * ms } },
  { what: 'set up since power-up, watchdog restart, KEY until reset, reset 1 s', watchdog: true,
    module: { keyMode: 'untilReset', resetNanos: 1000 * ms } },
  { what: 'set up before, powered up together, boots 600 ms, reset 1 s', module: { bootNanos: 600 * ms } },
  { what: 'factory 9600, powered up together, boots 1 s, reset 1 s', factory: 9600, module: {} },
  { what: 'factory 38400, powered up together, boots 1 s, reset 1 s', factory: 38400, module: {} },
  { what: 'factory 9600, powered up together, KEY until reset, boots 1 s, reset 1 s', factory: 9600,
    module: { keyMode: 'untilReset' } },
];

function measureSetUp(node) {
  const b = node.board;
  b.runUntil(() => keyHigh(node) === true, { timeoutNanos: 1e9, what: 'KEY raised' });
  const before = { ...b.activity };
  const from = b.nanos;
  b.runUntil(() => !node.moduleSetupRunning(), { timeoutNanos: 11e9, what: 'set-up over' });
  const awake = b.activity.awakeCycles - before.awakeCycles;
  const asleep = b.activity.asleepCycles - before.asleepCycles;
  return `set-up ${((b.nanos - from) / ms).toFixed(1)} ms, ${(100 * asleep / (awake + asleep)).toFixed(2)} % asleep`;
}

function measure({ board = {}, module, factory, watchdog }, latency) {
  const flash = factory ? factoryFlash({ baud: factory }) : setUpFlash();
  const node = new OrvaneNode('Orvane', { connected: false, board, module: { ...module, ...latency, flash } });
  if (watchdog) {
    node.start();
    const restartAt = watchdogRestart(node);
    const answeredAt = askOnceTheUartListens(node);
    return `first "1" answered ${((answeredAt - restartAt) / ms).toFixed(1)} ms after the restart; no set-up`;
  }
  // The remote asks to connect from KEY raised on; the set-up is timed from there.
  let request = null;
  if (!factory) {
    node.board.runUntil(() => keyHigh(node) === true, { timeoutNanos: 1e9, what: 'KEY raised' });
    request = remoteAsksOnce(node);
  }
  const setUp = measureSetUp(node);
  const answeredAt = factory ? firstAnswered(node, { remote: 'after' }) : answered(node, request, 12e9);
  return `first "1" answered ${(answeredAt / ms).toFixed(1)} ms; ${setUp}`;
}

for (const row of CASES) {
  for (const [name, latency] of Object.entries(LATENCIES)) {
    let result;
    try {
      result = measure(row, latency);
    } catch (error) {
      result = `no "1" answered: ${error.message}`;
    }
    console.log(`${row.what}, ${name}: ${result}`);
  }
}
