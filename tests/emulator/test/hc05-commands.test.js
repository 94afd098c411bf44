'use strict';
// The module model's AT commands on their own: what a real module refuses, the model refuses,
// or the set-up tests would pass against a module more forgiving than any on sale.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Hc05Commands, ModuleFlash, factorySettings } = require('../lib/hc05-commands');

function module(firmware, options = {}) {
  const flash = new ModuleFlash(factorySettings({ address: '14:3:5ba2d' }));
  return { flash, at: new Hc05Commands(flash, { firmware, ...options }) };
}

test('each firmware answers and refuses as its command sheet says', () => {
  const cases = [
    // [firmware, command, reply lines]
    ['2.0', 'AT', ['OK']],
    ['2.0', 'at', ['ERROR:(0)']],
    ['2.0', 'AT+VERSION?', ['+VERSION:2.0-20100601', 'OK']],
    ['3.0', 'AT+VERSION?', ['+VERSION:3.0-20170601', 'OK']],
    ['2.0', 'AT+ADDR?', ['+ADDR:14:3:5ba2d', 'OK']],
    ['2.0', 'AT+PSWD?', ['+PSWD:1234', 'OK']],
    ['3.0', 'AT+PSWD?', ['+PIN:"1234"', 'OK']],
    ['2.0', 'AT+PSWD=5830', ['OK']],
    ['2.0', 'AT+PSWD="5830"', ['ERROR:(1D)']],
    ['2.0', 'AT+PSWD=583016', ['ERROR:(1D)']],
    ['3.0', 'AT+PSWD="583016"', ['OK']],
    ['3.0', 'AT+PSWD=583016', ['ERROR:(1D)']],
    ['3.0', 'AT+PSWD="12345678901234567"', ['ERROR:(1D)']],
    ['2.0', `AT+NAME=${'N'.repeat(31)}`, ['OK']],
    ['2.0', `AT+NAME=${'N'.repeat(32)}`, ['ERROR:(1D)']],
    ['2.0', 'AT+NAME=PicoW Serial 00:14:03:05:BA:2D', ['OK']],
    ['2.0', 'AT+NAME=caf\u00e9', ['ERROR:(1D)']],
    ['2.0', 'AT+ROLE=3', ['ERROR:(1D)']],
    ['2.0', 'AT+UART=115200,0,0', ['OK']],
    ['2.0', 'AT+UART=115201,0,0', ['ERROR:(1D)']],
    ['2.0', 'AT+UART=115200,2,0', ['ERROR:(1D)']],
    ['2.0', 'AT+FOO?', ['ERROR:(0)']],
  ];
  for (const [firmware, command, lines] of cases) {
    assert.deepEqual(module(firmware).at.execute(command).lines, lines, `${firmware} ${command}`);
  }
});

test('only accepted writes reach the flash, and they persist', () => {
  const { flash, at } = module('2.0');
  at.execute('AT+PSWD=583016');
  at.execute('AT+ROLE?');
  assert.deepEqual(flash.writes, []);
  at.execute('AT+UART=115200,0,0');
  at.execute('AT+PSWD=5830');
  assert.deepEqual(flash.writes, ['AT+UART=115200,0,0', 'AT+PSWD=5830']);
  const again = new Hc05Commands(flash);
  assert.deepEqual(again.execute('AT+UART?').lines, ['+UART:115200,0,0', 'OK']);
  assert.deepEqual(again.execute('AT+PSWD?').lines, ['+PSWD:5830', 'OK']);
});

test('the name is read only while KEY is high; AT+ORGL brings back the factory settings', () => {
  let key = false;
  const { flash, at } = module('2.0', { keyHigh: () => key });
  assert.deepEqual(at.execute('AT+NAME?').lines, [], 'no answer at all with KEY low');
  key = true;
  assert.deepEqual(at.execute('AT+NAME?').lines, ['+NAME:HC-05', 'OK']);
  at.execute('AT+NAME=PicoW');
  at.execute('AT+ORGL');
  assert.equal(flash.settings.name, 'HC-05');
  assert.deepEqual(at.execute('AT+RESET'), { lines: ['OK'], reset: true });
});
