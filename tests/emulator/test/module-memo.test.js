'use strict';
// A watchdog restart under a module the node set up since power came up skips the set-up: KEY
// stays low, nothing is sent to the module, and a remote is served as soon as the chip can hear
// it. What the set-up did not finish is done again.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode } = require('../lib/node');
const { imagePath, pairingPin, secondPinFirmwareDir } = require('../lib/profiles');
const { factoryFlash, assertDataModeAtChipBaud, keyRaisedSince } = require('../lib/module-checks');
const { watchdogRestart, askOnceTheUartListens } = require('../lib/restart-checks');

const ms = 1e6;

test('a watchdog restart under a module set up since power-up serves at once, KEY untouched', (t) => {
  const cases = [
    { what: 'set up before, KEY as a level', module: {} },
    { what: 'set up before, KEY until reset', module: { keyMode: 'untilReset', resetNanos: 1000 * ms } },
    { what: 'factory 9600, KEY until reset', module: { keyMode: 'untilReset', flash: factoryFlash({ baud: 9600 }) } },
  ];
  for (const { what, module } of cases) {
    const node = new OrvaneNode('Orvane', { connected: false, module }).start();
    const commands = node.link.commands.length;
    const restartAt = watchdogRestart(node);
    const answeredAt = askOnceTheUartListens(node);
    t.diagnostic(`${what}: restart to first "1" answered ${((answeredAt - restartAt) / ms).toFixed(1)} ms`);
    assert.ok(answeredAt - restartAt <= 100 * ms, `${what}: ${(answeredAt - restartAt) / ms} ms`);
    assert.ok(!keyRaisedSince(node, restartAt), `${what}: KEY raised after the restart`);
    assert.equal(node.link.commands.length, commands, `${what}: a command after the restart`);
    assertDataModeAtChipBaud(node, what);
  }
});

test('a set-up that did not finish is made again after a watchdog restart', () => {
  // The name refused: the link works, but the module is not as the node wants it.
  const flash = factoryFlash({ baud: 38400 });
  const node = new OrvaneNode('Orvane', {
    connected: false, module: { flash, refuse: { 'AT+NAME=': 'ERROR:(1D)' } },
  }).start();
  const restartAt = watchdogRestart(node);
  node.link.at.refuse = {};
  node.board.runUntil(() => keyRaisedSince(node, restartAt), { timeoutNanos: 1e9, what: 'KEY raised again' });
  node.start();
  assert.equal(flash.writes.at(-1).startsWith('AT+NAME='), true, 'the name written after the restart');
  assertDataModeAtChipBaud(node, 'after the second set-up');
});

test('an image flashed with another PIN sets the module up again after its restart', () => {
  // A new PIN reaches the module at the next start, as after any reflash: the memo of the
  // image before is not the new image's.
  const firmware = '3.0'; // keeps the whole PIN
  const node = new OrvaneNode('Orvane', { connected: false, module: { firmware } }).start();
  assert.equal(node.link.settings.pin, pairingPin());
  const dir = secondPinFirmwareDir();
  node.reflash(imagePath('Orvane', 'elf', dir));
  const restartAt = watchdogRestart(node);
  node.board.runUntil(() => keyRaisedSince(node, restartAt), { timeoutNanos: 1e9, what: 'KEY raised' });
  node.start();
  assert.equal(node.link.settings.pin, pairingPin(dir));
  assertDataModeAtChipBaud(node, 'after the reflash');
});
