'use strict';
// The node sets up its HC-05-class module at start: through KEY, at whatever baud the module
// has, writing only what differs, then back to data mode. Whatever the module does, the node
// starts within its bound and serves what it can.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode, PROFILES, setUpFlash, MODULE_NAME } = require('../lib/node');
const { PIN, SET_UP, factoryFlash, assertServes, keyHigh } = require('../lib/module-checks');

for (const name of Object.keys(PROFILES)) {
  test(`${name}: a factory-fresh module is named, given the PIN and 115200, then serves`, () => {
    const flash = factoryFlash({ baud: 38400 });
    const node = new OrvaneNode(name, { module: { flash } }).start();
    assert.deepEqual(flash.settings, {
      ...flash.factory, ...SET_UP, pin: PIN.slice(0, 4), // 2.0 firmware keeps four digits
    });
    // The role was slave from the factory: not written again.
    assert.deepEqual(flash.writes, [
      `AT+NAME=${MODULE_NAME}`, `AT+PSWD=${PIN.slice(0, 4)}`, 'AT+UART=115200,0,0',
    ]);
    assert.equal(node.link.commands.at(-1), 'AT+RESET');
    assert.equal(node.link.mode, 'data');
    assert.equal(keyHigh(node), false, 'KEY driven low: data mode');
    assert.deepEqual(node.link.sent, [], 'nothing reached a remote');
    assertServes(node, 'after set-up');
  });
}

test('a module set up before is only read: nothing written, back in data mode', () => {
  for (const firmware of ['2.0', '3.0']) {
    const flash = setUpFlash({ firmware });
    const node = new OrvaneNode('Orvane', { module: { flash, firmware } }).start();
    assert.deepEqual(flash.writes, [], `${firmware}: nothing written`);
    // Powered up together, the module came up in full command mode, which only a reset ends.
    // Lines garbled by probes at other bauds are left out.
    assert.deepEqual(node.link.commands.filter((c) => c.startsWith('AT')), ['AT', 'AT+UART?',
      'AT+ADDR?', 'AT+VERSION?', 'AT+NAME?', 'AT+ROLE?', 'AT+PSWD?', 'AT+RESET'], firmware);
    assert.equal(node.link.mode, 'data', firmware);
    assertServes(node, firmware);
  }
});

test('settings persist: the second start after a factory module writes nothing', () => {
  const flash = factoryFlash({ baud: 9600, name: 'H-C-2010-06-01', pin: '0000' });
  new OrvaneNode('Orvane', { module: { flash } }).start();
  const firstWrites = flash.writes.length;
  assert.ok(firstWrites >= 3);
  const again = new OrvaneNode('Orvane', { module: { flash } }).start();
  assert.equal(flash.writes.length, firstWrites, 'nothing more written');
  assertServes(again, 'second start');
});

test('3.0 firmware gets the whole PIN, quoted; its address parts are padded', () => {
  const flash = factoryFlash({ address: '14:3:5ba2d' });
  const node = new OrvaneNode('Orvane_I2C1', { module: { flash, firmware: '3.0' } }).start();
  assert.equal(flash.settings.pin, PIN);
  assert.ok(flash.writes.includes(`AT+PSWD="${PIN}"`), JSON.stringify(flash.writes));
  assert.equal(flash.settings.name, 'PicoW Serial 00:14:03:05:BA:2D');
  assertServes(node, '3.0');
});

test('the node never sends the factory reset, and holds KEY high through the commands', () => {
  const flash = factoryFlash({ baud: 19200 });
  const node = new OrvaneNode('Orvane', { module: { flash } });
  const keyAtCommand = [];
  const execute = node.link.at.execute.bind(node.link.at);
  node.link.at.execute = (line) => {
    keyAtCommand.push([line, keyHigh(node)]);
    return execute(line);
  };
  node.start();
  assert.ok(!node.link.commands.includes('AT+ORGL'));
  assert.ok(keyAtCommand.some(([line]) => line === 'AT+RESET'));
  assert.deepEqual(keyAtCommand.filter(([, high]) => !high), [], 'KEY high for every command');
});

test('of a module set up but for one setting, only that setting is written', () => {
  const cases = [
    { change: (s) => { s.role = 1; }, write: 'AT+ROLE=0' },
    { change: (s) => { s.name = 'HC-05'; }, write: `AT+NAME=${MODULE_NAME}` },
    { change: (s) => { s.uart = { baud: 115200, stop: 1, parity: 0 }; }, write: 'AT+UART=115200,0,0' },
    { change: (s) => { s.pin = '1234'; }, write: `AT+PSWD=${PIN.slice(0, 4)}` },
  ];
  for (const { change, write } of cases) {
    const flash = setUpFlash();
    change(flash.settings);
    new OrvaneNode('Orvane', { module: { flash } }).start();
    assert.deepEqual(flash.writes, [write]);
  }
});

test("the node does not wait out the module's reboot after the AT+RESET that ends set-up", () => {
  // Powered up together, a module set up before boots into full command mode; only a reset
  // ends that, and with nothing written there is nothing to check after it.
  const node = new OrvaneNode('Orvane', { module: { resetNanos: 1e9 } });
  const { board, link } = node;
  board.runUntil(() => link.mode === 'resetting', { timeoutNanos: 4e9, what: 'AT+RESET answered' });
  const answeredAt = board.nanos;
  board.runUntil(() => !node.moduleSetupRunning(), { timeoutNanos: 1e9, what: 'set-up over' });
  assert.equal(link.mode, 'resetting', 'set-up ended while the module still reboots');
  assert.ok(board.nanos - answeredAt < 20e6,
    `ended ${((board.nanos - answeredAt) / 1e6).toFixed(1)} ms after the answer to AT+RESET`);
});
