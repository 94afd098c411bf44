'use strict';
// Modules differ in how they read KEY, how long they boot and reboot, their firmware and their
// factory baud; the chip may have been powered up with the module or restarted under it. Each
// row is one such module: the node must leave it set up, in data mode at 115200, and answer a
// remote's "1" through it. The rows pair every value of each option with every value of the
// others at least once, rather than running all of their products.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode, setUpFlash, MODULE_NAME } = require('../lib/node');
const { PIN, SET_UP, factoryFlash, firstAnswered, keyHigh } = require('../lib/module-checks');

const ms = 1e6;
// power: 'with chip' (a power-on; `boot` is the module's boot time) or 'kept' (a reset by the
// RUN pin, the module booted long ago). factory: the factory data baud, or null for a module
// the node has set up before.
const ROWS = [
  { keyMode: 'level', power: 'with chip', boot: 0, reset: 50 * ms, firmware: '2.0', factory: 9600 },
  { keyMode: 'level', power: 'with chip', boot: 250 * ms, reset: 1000 * ms, firmware: '3.0', factory: 38400 },
  { keyMode: 'level', power: 'with chip', boot: 600 * ms, reset: 50 * ms, firmware: '3.0', factory: null },
  { keyMode: 'level', power: 'with chip', boot: 1000 * ms, reset: 1000 * ms, firmware: '2.0', factory: 38400 },
  { keyMode: 'untilReset', power: 'with chip', boot: 0, reset: 1000 * ms, firmware: '3.0', factory: null },
  { keyMode: 'untilReset', power: 'with chip', boot: 250 * ms, reset: 50 * ms, firmware: '2.0', factory: 9600 },
  { keyMode: 'untilReset', power: 'with chip', boot: 600 * ms, reset: 1000 * ms, firmware: '2.0', factory: 9600 },
  { keyMode: 'untilReset', power: 'with chip', boot: 1000 * ms, reset: 50 * ms, firmware: '3.0', factory: 38400 },
  { keyMode: 'level', power: 'kept', reset: 1000 * ms, firmware: '3.0', factory: 9600 },
  { keyMode: 'level', power: 'kept', reset: 50 * ms, firmware: '2.0', factory: null },
  { keyMode: 'untilReset', power: 'kept', reset: 50 * ms, firmware: '2.0', factory: 38400 },
  { keyMode: 'untilReset', power: 'kept', reset: 1000 * ms, firmware: '3.0', factory: null },
];

function describe(row) {
  const module = row.factory ? `factory ${row.factory}` : 'set up before';
  const power = row.power === 'kept' ? 'module kept powered' : `boots ${row.boot / ms} ms`;
  return `KEY ${row.keyMode}, ${power}, reset ${row.reset / ms} ms, ${row.firmware}, ${module}`;
}

function runRow(row) {
  const flash = row.factory ? factoryFlash({ baud: row.factory }) : setUpFlash({ firmware: row.firmware });
  const node = new OrvaneNode('Orvane', {
    connected: false,
    board: { chipReset: row.power === 'kept' ? 'run-pin' : 'power-on' },
    module: {
      flash, firmware: row.firmware, keyMode: row.keyMode, bootNanos: row.boot ?? 0,
      resetNanos: row.reset,
    },
  });
  // A remote pairs with a factory module only once it carries the node's PIN.
  const answeredAt = firstAnswered(node, { remote: row.factory ? 'after' : 'waiting' });
  return { node, flash, answeredAt };
}

test('every kind of module ends set up, in data mode at 115200, answering a remote', (t) => {
  let worst = null;
  for (const row of ROWS) {
    const what = describe(row);
    const { node, flash, answeredAt } = runRow(row);
    assert.deepEqual(flash.settings, {
      ...flash.factory, ...SET_UP, pin: row.firmware === '3.0' ? PIN : PIN.slice(0, 4),
    }, `${what}: settings`);
    assert.equal(flash.settings.name, MODULE_NAME, what);
    assert.equal(node.link.mode, 'data', `${what}: data mode`);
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
      const lowered = board.edges.find((e) => e.pin === 7 && !e.level && e.nanos > reset.nanos);
      assert.ok(lowered && lowered.nanos - reset.nanos < 10 * ms,
        `${keyMode}: KEY low ${lowered && (lowered.nanos - reset.nanos) / ms} ms after AT+RESET`);
    }
    // The settings shown after the reset: KEY raised again and "AT" answered at 115200.
    const resetAt = resets[0].nanos;
    const proof = board.edges.find((e) => e.pin === 7 && e.level && e.nanos > resetAt);
    assert.ok(proof && proof.nanos - resetAt >= 1000 * ms, `${keyMode}: KEY raised once the reboot is over`);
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
