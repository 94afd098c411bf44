'use strict';
// Modules that are absent, unwired, silent or refusing: the node still starts within its bound,
// sends nothing to a remote, and serves whatever the module lets through.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode, setUpFlash, MODULE_NAME } = require('../lib/node');
const { ConsoleHost } = require('../usb/console-host');
const {
  PIN, SETUP_BOUND_NANOS, BEFORE_SETUP_NANOS, SET_UP, factoryFlash, assertServes, keyHigh,
  firstAnswered, assertDataModeAtChipBaud, keyRaisedSince,
} = require('../lib/module-checks');

test('no module at all: start-up goes on within the bound, the link opened at 115200', () => {
  const node = new OrvaneNode('Orvane', { module: { present: false } });
  node.start();
  assert.ok(node.board.nanos < BEFORE_SETUP_NANOS + SETUP_BOUND_NANOS,
    `started after ${(node.board.nanos / 1e6).toFixed(1)} ms`);
  assert.ok(Math.abs(node.link.uart.baudRate - 115200) < 1200, `${node.link.uart.baudRate}`);
  assert.equal(keyHigh(node), false);
  assert.deepEqual(node.outputs(), [false, false, false]);
});

test('a module whose KEY is not wired stays in data mode; the node still serves through it', () => {
  const flash = setUpFlash();
  const node = new OrvaneNode('Orvane', { module: { flash, keyWired: false } }).start();
  assert.ok(node.board.nanos < BEFORE_SETUP_NANOS + SETUP_BOUND_NANOS);
  assert.deepEqual(node.link.commands, [], 'no command mode, so no command taken');
  assert.deepEqual(flash.writes, []);
  assertDataModeAtChipBaud(node, 'KEY not wired');
  assertServes(node, 'KEY not wired');
});

test('a module that goes silent part way: start-up within the bound, KEY back low', () => {
  const flash = factoryFlash();
  // Such a module never returns to data mode, so no remote can connect to wait for.
  const node = new OrvaneNode('Orvane', {
    connected: false, module: { flash, silentAfterCommands: 4 },
  }).start();
  assert.ok(node.board.nanos < BEFORE_SETUP_NANOS + SETUP_BOUND_NANOS,
    `started after ${(node.board.nanos / 1e6).toFixed(1)} ms`);
  assert.equal(keyHigh(node), false);
  assert.deepEqual(flash.writes, []);
});

test('a refused setting: the others are still made, and it is tried again at the next start', () => {
  const flash = factoryFlash({ baud: 38400 });
  const refuse = { 'AT+NAME=': 'ERROR:(1D)' };
  const node = new OrvaneNode('Orvane', { module: { flash, refuse } }).start();
  assert.equal(flash.settings.name, 'HC-05', 'refused');
  assert.equal(flash.settings.pin, PIN.slice(0, 4));
  assert.deepEqual(flash.settings.uart, SET_UP.uart);
  assertDataModeAtChipBaud(node, 'name refused');
  assertServes(node, 'name refused');

  new OrvaneNode('Orvane', { module: { flash } }).start();
  assert.equal(flash.settings.name, MODULE_NAME, 'named at the next start');
  assert.equal(flash.writes.at(-1), `AT+NAME=${MODULE_NAME}`, 'and only that written then');
});

test('a module that refuses the new baud is served at the baud it keeps', () => {
  const flash = factoryFlash({ baud: 9600 });
  const refuse = { 'AT+UART=': 'FAIL' };
  const node = new OrvaneNode('Orvane', { module: { flash, refuse } }).start();
  assert.equal(flash.settings.uart.baud, 9600);
  assert.ok(Math.abs(node.link.uart.baudRate - 9600) < 100, `${node.link.uart.baudRate}`);
  assertDataModeAtChipBaud(node, 'baud refused');
  assertServes(node, 'at 9600');
});

test('a PIN form the firmware refuses is retried in the other form', () => {
  // A module whose version reads as 2.0 but that wants the quoted form.
  const flash = factoryFlash();
  const node = new OrvaneNode('Orvane', {
    module: { flash, firmware: '3.0', refuse: { 'AT+VERSION?': 'ERROR:(0)' } },
  }).start();
  assert.deepEqual(node.link.commands.filter((c) => c.startsWith('AT+PSWD=')),
    [`AT+PSWD=${PIN.slice(0, 4)}`, `AT+PSWD="${PIN}"`]);
  assert.equal(flash.settings.pin, PIN);
});

test('a remote still connected at start (the module kept power) is sent nothing', () => {
  const flash = factoryFlash({ baud: 115200 });
  const node = new OrvaneNode('Orvane', { module: { flash, remoteAtPowerUp: true } }).start();
  assert.equal(keyHigh(node), false, 'KEY never raised');
  assert.ok(!node.board.edges.some((e) => e.pin === node.profile.link.keyPin && e.level), 'no KEY edge');
  assert.deepEqual(node.link.sent, [], 'no command, and so no PIN, went over the air');
  assert.deepEqual(flash.writes, []);
  assertDataModeAtChipBaud(node, 'remote kept');
  assertServes(node, 'remote kept');
});

test('while set-up holds start-up the console enumerates and opens, and shows nothing', () => {
  for (const module of [{ present: false }, { flash: factoryFlash({ baud: 4800 }) }]) {
    const what = module.present === false ? 'no module' : 'a factory module at 4800';
    const node = new OrvaneNode('Orvane', { module });
    const host = new ConsoleHost(node.board);
    host.waitOpen(300e6);
    const uart = node.link.uart;
    assert.equal(uart.interruptMask, 0, `${what}: opened while set-up still runs`);
    node.start();
    assert.equal(host.text(), '', `${what}: nothing on the console, the PIN least of all`);
    if (module.flash) assertServes(node, what);
  }
});

test('a module slow to answer, 80 ms a reply, is still set up within the bound', () => {
  const flash = factoryFlash({ baud: 38400 });
  const node = new OrvaneNode('Orvane', { module: { flash, replyNanos: 80e6 } }).start();
  assert.deepEqual(flash.settings, { ...flash.factory, ...SET_UP, pin: PIN.slice(0, 4) });
  assert.equal(node.link.commands.at(-1), 'AT+RESET');
  assertDataModeAtChipBaud(node, '80 ms replies');
});

test('set-up that outlasts the watchdog timeout keeps it fed: no restart', () => {
  // Found at the last baud tried, every reply slow, a reboot of a second to show the settings:
  // longer than the watchdog's 3 s, with no poll loop yet to feed it.
  const flash = factoryFlash({ baud: 1382400 });
  const node = new OrvaneNode('Orvane', { module: { flash, replyNanos: 80e6 } }).start();
  const board = node.board;
  assert.ok(board.nanos > 3e9, `started after ${board.nanos / 1e6} ms`);
  assertDataModeAtChipBaud(node, 'long set-up');
  assert.deepEqual(flash.settings.uart, SET_UP.uart);
  board.runFor(2 * 3e9);
  assert.deepEqual(board.chipResets, [], 'the watchdog never restarted the chip');
  assertServes(node, 'two watchdog timeouts after set-up');
});

test('a module slower to reboot than any wait still comes up in data mode', () => {
  // Nothing raises KEY after the reset, so however long the reboot, it reads KEY low.
  const flash = factoryFlash({ baud: 9600 });
  const node = new OrvaneNode('Orvane', { connected: false, module: { flash, resetNanos: 2.5e9 } });
  firstAnswered(node, { remote: 'waiting' });
  assert.deepEqual(flash.settings, { ...flash.factory, ...SET_UP, pin: PIN.slice(0, 4) });
  const resetAt = node.link.modes.findLast((m) => m.mode === 'resetting').nanos;
  assert.ok(!node.link.modes.some((m) => m.mode === 'fullCommand' && m.nanos > resetAt),
    'full command mode after the reset');
  assertDataModeAtChipBaud(node, 'slow reboot');
  assert.equal(keyHigh(node), false);
});

test('a chip restarted while its module reboots finds the module once that reboot is over', () => {
  // The watchdog restart leaves the module powered and rebooting from the node's AT+RESET;
  // KEY, raised again at the new start, is high as that reboot ends.
  const flash = factoryFlash({ baud: 38400 });
  const node = new OrvaneNode('Orvane', { connected: false, module: { flash } });
  const { board, link } = node;
  board.runUntil(() => link.mode === 'resetting', { timeoutNanos: 6e9, what: 'the first reset' });
  board.watchdog.trigger(2); // REASON_FORCE: as a restart by the watchdog looks to the image
  firstAnswered(node, { remote: 'after' });
  assert.equal(board.chipResets.length, 1);
  const restartedAt = board.chipResets[0].nanos;
  assert.ok(link.modes.some((m) => m.mode === 'fullCommand' && m.nanos > restartedAt),
    'the reboot ended in full command mode');
  assert.deepEqual(flash.settings, { ...flash.factory, ...SET_UP, pin: PIN.slice(0, 4) });
  assertDataModeAtChipBaud(node, 'restarted during the reboot');
});

// The outputs' edges from the moment set-up first raised KEY (their own set-up comes before).
function outputEdgesSinceSetUpBegan(node) {
  const begun = node.board.edges.findIndex((e) => e.pin === node.profile.link.keyPin && e.level);
  return node.outputEdges(begun);
}

// A set-up that gives up part way leaves the module in data mode at a baud the chip then uses,
// so the remote's one "1" is answered even though set-up did not finish.
test('a set-up that gives up leaves a working link', () => {
  const cases = [
    { // Replies slower than the node waits: nothing is ever found. Powered up together, the
      // module read KEY high as its boot ended; only the blind reset brings it to data mode.
      what: 'every reply 400 ms, after a power-up', flash: setUpFlash(),
      module: { replyNanos: 400e6, writeNanos: 400e6 }, remote: 'waiting', baud: 115200,
    },
    { // Quick queries, writes slower than the node waits: given up at the first write, in full
      // command mode; the flash still says 9600, so the link runs at 9600.
      what: 'factory 9600, writes 400 ms, after a power-up', flash: factoryFlash({ baud: 9600 }),
      module: { replyNanos: 1e6, writeNanos: 400e6 }, remote: 'after', baud: 9600,
    },
    { // Found in mini command mode at 9600, then silent: with no reset its data mode is still
      // at 9600.
      what: 'factory 9600, kept powered, silent after the probe', flash: factoryFlash({ baud: 9600 }),
      module: { silentAfterCommands: 2 }, board: { chipReset: 'run-pin' }, remote: 'after',
      baud: 9600,
    },
    { // The new baud's answer too late, in mini command mode of a module that keeps it until a
      // reset: the last reset takes it into data mode at the baud its flash took.
      what: 'factory 9600, kept powered, KEY until reset, AT+UART= answered after 400 ms',
      flash: factoryFlash({ baud: 9600 }), board: { chipReset: 'run-pin' }, remote: 'after',
      module: { keyMode: 'untilReset', replyNanos: 1e6, writeNanos: 1e6, slowReplies: { 'AT+UART=': 400e6 } },
      baud: 115200,
    },
    { // The same with a module that reads KEY as a level: KEY low is data mode at the old baud.
      what: 'factory 9600, kept powered, KEY as a level, AT+UART= answered after 400 ms',
      flash: factoryFlash({ baud: 9600 }), board: { chipReset: 'run-pin' }, remote: 'after',
      module: { replyNanos: 1e6, writeNanos: 1e6, slowReplies: { 'AT+UART=': 400e6 } }, baud: 9600,
    },
    { // Every reply after 320 ms, so the module is never found; its data baud is asked with
      // the longest wait before the reset that ends full command mode.
      what: 'factory 38400, every reply 320 ms, after a power-up', flash: factoryFlash({ baud: 38400 }),
      module: { replyNanos: 320e6, writeNanos: 320e6 }, remote: 'after', baud: 38400,
    },
  ];
  for (const { what, flash, module, board = {}, remote, baud } of cases) {
    const node = new OrvaneNode('Orvane', { connected: false, board, module: { ...module, flash } });
    firstAnswered(node, { remote });
    assertDataModeAtChipBaud(node, what);
    assert.ok(Math.abs(node.link.uart.baudRate - baud) < 0.01 * baud, `${what}: ${node.link.uart.baudRate}`);
    assert.deepEqual(outputEdgesSinceSetUpBegan(node), [], `${what}: an output switched`);
    assert.ok(node.board.nanos < BEFORE_SETUP_NANOS + SETUP_BOUND_NANOS + 1e9, what);
  }
});

test('writes slower than the node waits: one more setting per power-up, and a link each time', () => {
  const flash = factoryFlash({ baud: 9600 });
  const written = [];
  const setUp = () => flash.settings.name === MODULE_NAME && flash.settings.uart.baud === 115200;
  for (let powerUp = 0; !setUp(); powerUp++) {
    assert.ok(powerUp < 6, `still not set up after ${powerUp} power-ups: ${JSON.stringify(flash.settings)}`);
    const node = new OrvaneNode('Orvane', {
      connected: false, module: { flash, replyNanos: 1e6, writeNanos: 400e6 },
    });
    firstAnswered(node, { remote: 'after' });
    assertDataModeAtChipBaud(node, `power-up ${powerUp + 1}`);
    written.push(flash.writes.length);
  }
  // Each start writes one setting before giving up at its slow answer.
  assert.deepEqual(written, [1, 2, 3]);
  assert.deepEqual(flash.settings, { ...flash.factory, ...SET_UP, pin: PIN.slice(0, 4) });
});

test('a reply later than the node waits never reaches the command loop', () => {
  // Set-up gives up on the late answer; the answer, digits and all, arrives at the link's own
  // baud while no remote is connected: before the data path opens (400 ms), or after it
  // (2.5 s, later than any wait of set-up's).
  const cases = [['AT+ADDR?', 400e6], ['AT+NAME?', 400e6], ['AT+PSWD?', 400e6], ['AT+NAME?', 2.5e9]];
  for (const [slow, nanos] of cases) {
    const what = `${slow} answered after ${nanos / 1e6} ms`;
    const node = new OrvaneNode('Orvane', {
      connected: false, board: { chipReset: 'run-pin' },
      module: { replyNanos: 1e6, writeNanos: 1e6, slowReplies: { [slow]: nanos } },
    });
    const host = new ConsoleHost(node.board);
    host.waitOpen(300e6);
    node.board.runUntil(() => node.moduleSetupRunning(), { timeoutNanos: 1e9, what: 'set-up begun' });
    node.board.runUntil(() => !node.moduleSetupRunning(), { timeoutNanos: 12e9, what: 'set-up over' });
    node.board.runFor(3e9);
    assert.deepEqual(outputEdgesSinceSetUpBegan(node), [], `${what}: an output switched`);
    assert.equal(host.text(), '', `${what}: the console echoed the module's answer`);
    assertDataModeAtChipBaud(node, what);
    firstAnswered(node, { remote: 'after' });
  }
});

test('a set-up a connected remote held off is made once the remote has been gone a while', () => {
  // The module kept its power and carries a link at start, under another name than the node
  // gives it (as after a reflash with new settings, or a RUN-pin restart).
  const flash = setUpFlash({ name: 'HC-05' });
  const node = new OrvaneNode('Orvane', {
    board: { chipReset: 'run-pin' }, module: { flash, remoteAtPowerUp: true },
  }).start();
  const { board, link } = node;
  assertServes(node, 'the remote kept');
  // Gone for a moment only, as between two polls: the link is left alone.
  link.setConnected(false);
  const firstGone = board.nanos;
  board.runFor(1.5e9);
  assert.ok(!keyRaisedSince(node, firstGone), 'set up while the remote was away for a moment');
  link.setConnected(true);
  assertServes(node, 'the remote back');
  assert.deepEqual(flash.writes, [], 'nothing written while a remote came and went');
  link.setConnected(false);
  const gone = board.nanos;
  board.runUntil(() => keyRaisedSince(node, gone), { timeoutNanos: 3e9, what: 'set-up made' });
  const raisedAt = board.edges.findLast((e) => e.pin === node.profile.link.keyPin && e.level).nanos;
  assert.ok(raisedAt - gone >= 2e9, `set up ${(raisedAt - gone) / 1e6} ms after the remote left`);
  firstAnswered(node, { remote: 'after' });
  assert.equal(flash.settings.name, MODULE_NAME);
  assert.deepEqual(flash.writes, [`AT+NAME=${MODULE_NAME}`]);
  assertDataModeAtChipBaud(node, 'after the set-up held off');
});
