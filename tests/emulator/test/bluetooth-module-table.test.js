'use strict';
// Modules differ in how they read KEY, how long they boot and reboot and answer, their firmware
// and their factory baud; the chip may have been powered up with the module or restarted under
// it; a remote paired before may connect the instant the module is in data mode, a little
// later, or only once set-up is over, and it asks once. Each row is one such case: the node
// must leave the module set up, in data mode at the chip's baud, and answer the remote's one
// "1". The rows pair every value of each option with every value of the others at least once,
// rather than running all of their products.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode, setUpFlash, MODULE_NAME } = require('../lib/node');
const {
  PIN, SET_UP, factoryFlash, firstAnswered, keyHigh, assertDataModeAtChipBaud,
} = require('../lib/module-checks');

const ms = 1e6;
// Reply and settings-write latencies: quick, the command sheets' "well under 100 ms" at its
// bound, and the slowest the node must work with (the module model's default).
const LATENCIES = {
  quick: { replyNanos: 1 * ms, writeNanos: 1 * ms },
  usual: { replyNanos: 100 * ms, writeNanos: 100 * ms },
  slowest: {},
};
// When the remote connects: the instant the module is in data mode, 30 ms after, or once
// set-up is over.
const REMOTES = {
  instant: { remote: 'waiting', remoteDelayNanos: 0 },
  later: { remote: 'waiting', remoteDelayNanos: 30 * ms },
  after: { remote: 'after', remoteDelayNanos: 0 },
};
// power: 'with chip' (a power-on; `boot` is the module's boot time) or 'kept' (a reset by the
// RUN pin, the module booted long ago). factory: the factory data baud, or null for a module
// the node has set up before.
const ROWS = [
  { keyMode: 'level', power: 'with chip', boot: 0, reset: 50, firmware: '2.0', factory: 9600, remote: 'instant', latency: 'slowest' },
  { keyMode: 'level', power: 'with chip', boot: 250, reset: 1000, firmware: '3.0', factory: 38400, remote: 'later', latency: 'quick' },
  { keyMode: 'level', power: 'with chip', boot: 600, reset: 50, firmware: '3.0', factory: null, remote: 'instant', latency: 'usual' },
  { keyMode: 'level', power: 'with chip', boot: 1000, reset: 1000, firmware: '2.0', factory: 38400, remote: 'after', latency: 'slowest' },
  { keyMode: 'level', power: 'with chip', boot: 1000, reset: 50, firmware: '2.0', factory: null, remote: 'later', latency: 'usual' },
  { keyMode: 'untilReset', power: 'with chip', boot: 0, reset: 1000, firmware: '3.0', factory: null, remote: 'later', latency: 'slowest' },
  { keyMode: 'untilReset', power: 'with chip', boot: 250, reset: 50, firmware: '2.0', factory: 9600, remote: 'after', latency: 'usual' },
  { keyMode: 'untilReset', power: 'with chip', boot: 600, reset: 1000, firmware: '2.0', factory: 9600, remote: 'instant', latency: 'quick' },
  { keyMode: 'untilReset', power: 'with chip', boot: 1000, reset: 50, firmware: '3.0', factory: 38400, remote: 'instant', latency: 'slowest' },
  { keyMode: 'untilReset', power: 'with chip', boot: 600, reset: 1000, firmware: '3.0', factory: null, remote: 'after', latency: 'quick' },
  { keyMode: 'level', power: 'kept', reset: 1000, firmware: '3.0', factory: 9600, remote: 'later', latency: 'slowest' },
  { keyMode: 'level', power: 'kept', reset: 50, firmware: '2.0', factory: null, remote: 'instant', latency: 'quick' },
  { keyMode: 'level', power: 'kept', reset: 1000, firmware: '2.0', factory: 38400, remote: 'instant', latency: 'usual' },
  { keyMode: 'level', power: 'kept', reset: 1000, firmware: '3.0', factory: null, remote: 'later', latency: 'slowest' },
  { keyMode: 'untilReset', power: 'kept', reset: 50, firmware: '2.0', factory: 38400, remote: 'after', latency: 'slowest' },
  { keyMode: 'untilReset', power: 'kept', reset: 1000, firmware: '3.0', factory: null, remote: 'instant', latency: 'usual' },
  { keyMode: 'untilReset', power: 'kept', reset: 50, firmware: '3.0', factory: null, remote: 'later', latency: 'quick' },
];

function describe(row) {
  const module = row.factory ? `factory ${row.factory}` : 'set up before';
  const power = row.power === 'kept' ? 'module kept powered' : `boots ${row.boot} ms`;
  return `KEY ${row.keyMode}, ${power}, reset ${row.reset} ms, ${row.firmware}, ${module}, ` +
    `remote ${row.remote}, ${row.latency} replies`;
}

function runRow(row) {
  const flash = row.factory ? factoryFlash({ baud: row.factory }) : setUpFlash({ firmware: row.firmware });
  const { remote, remoteDelayNanos } = REMOTES[row.remote];
  const node = new OrvaneNode('Orvane', {
    connected: false,
    board: { chipReset: row.power === 'kept' ? 'run-pin' : 'power-on' },
    module: {
      flash, firmware: row.firmware, keyMode: row.keyMode, bootNanos: (row.boot ?? 0) * ms,
      resetNanos: row.reset * ms, remoteDelayNanos, ...LATENCIES[row.latency],
    },
  });
  const answeredAt = firstAnswered(node, { remote });
  return { node, flash, answeredAt };
}

test('every kind of module ends set up, in data mode at the chip\'s baud, answering a remote once', (t) => {
  let worst = null;
  for (const row of ROWS) {
    const what = describe(row);
    const { node, flash, answeredAt } = runRow(row);
    assert.deepEqual(flash.settings, {
      ...flash.factory, ...SET_UP, pin: row.firmware === '3.0' ? PIN : PIN.slice(0, 4),
    }, `${what}: settings`);
    assert.equal(flash.settings.name, MODULE_NAME, what);
    assertDataModeAtChipBaud(node, what);
    assert.equal(keyHigh(node), false, `${what}: KEY low`);
    assert.ok(Math.abs(node.link.uart.baudRate - 115200) < 1200, `${what}: link at 115200`);
    assert.ok(!node.link.commands.includes('AT+ORGL'), what);
    assert.deepEqual(node.board.chipResets, [], `${what}: no watchdog restart`);
    if (!worst || answeredAt > worst.answeredAt) worst = { what, answeredAt };
  }
  t.diagnostic(`slowest first "1": ${(worst.answeredAt / ms).toFixed(1)} ms (${worst.what})`);
});

test('AT+RESET goes with KEY high, and KEY is low within 10 ms of its answer', () => {
  for (const keyMode of ['level', 'untilReset']) {
    const flash = factoryFlash({ baud: 9600 });
    const node = new OrvaneNode('Orvane', { connected: false, module: { flash, keyMode, resetNanos: 50 * ms } });
    const { link, board } = node;
    const { keyPin } = node.profile.link;
    const resets = [];
    const execute = link.at.execute.bind(link.at);
    link.at.execute = (line) => {
      if (line === 'AT+RESET') resets.push({ key: keyHigh(node), nanos: board.nanos });
      return execute(line);
    };
    firstAnswered(node, { remote: 'after' });
    assert.ok(resets.length >= 1, keyMode);
    for (const reset of resets) {
      assert.equal(reset.key, true, `${keyMode}: KEY high for AT+RESET`);
      // The reboot begins as the answer's last byte is out.
      const answered = link.modes.find((m) => m.mode === 'resetting' && m.nanos >= reset.nanos).nanos;
      const lowered = board.edges.find((e) => e.pin === keyPin && !e.level && e.nanos > reset.nanos);
      assert.ok(lowered && lowered.nanos - answered < 10 * ms,
        `${keyMode}: KEY low ${lowered && (lowered.nanos - answered) / ms} ms after the answer`);
    }
    // Nothing raises KEY after the reset: a reboot slower than any wait would read it high
    // and end in full command mode.
    const last = resets.at(-1).nanos;
    assert.ok(!board.edges.some((e) => e.pin === keyPin && e.level && e.nanos > last),
      `${keyMode}: KEY raised after the last AT+RESET`);
  }
});

test('while set-up waits for the module the core sleeps, at least 90 % of set-up', (t) => {
  const cases = [
    { what: 'powered up together, set up before', flash: setUpFlash(), module: {} },
    { what: 'powered up together, factory 9600', flash: factoryFlash({ baud: 9600 }), module: {} },
    { what: 'kept powered, factory 38400, KEY until reset', flash: factoryFlash({ baud: 38400 }),
      module: { keyMode: 'untilReset' }, board: { chipReset: 'run-pin' } },
  ];
  for (const { what, flash, module, board: boardOptions = {} } of cases) {
    const node = new OrvaneNode('Orvane', { connected: false, board: boardOptions, module: { ...module, flash } });
    const { board } = node;
    board.runUntil(() => node.moduleSetupRunning(), { timeoutNanos: 1e9, what: 'set-up begun' });
    const before = { ...board.activity };
    const from = board.nanos;
    board.runUntil(() => !node.moduleSetupRunning(), { timeoutNanos: 11e9, what: 'set-up over' });
    const awake = board.activity.awakeCycles - before.awakeCycles;
    const asleep = board.activity.asleepCycles - before.asleepCycles;
    const share = asleep / (awake + asleep);
    t.diagnostic(`${what}: set-up ${((board.nanos - from) / ms).toFixed(1)} ms, ` +
      `${(100 * share).toFixed(2)} % asleep`);
    assert.ok(share >= 0.9, `${what}: asleep ${(100 * share).toFixed(2)} % of set-up`);
  }
});
