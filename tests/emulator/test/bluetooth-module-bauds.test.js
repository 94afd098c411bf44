'use strict';
// The node finds its module at every baud such a module can be set to, and moves it to 115200.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode, MODULE_NAME } = require('../lib/node');
const { MODULE_BAUDS } = require('../lib/hc05-commands');
const { PIN, SET_UP, factoryFlash, assertServes } = require('../lib/module-checks');

test('a module is found at every baud it can be set to', () => {
  for (const baud of MODULE_BAUDS) {
    const flash = factoryFlash({ baud });
    const node = new OrvaneNode('Orvane', { module: { flash } }).start();
    assert.deepEqual(flash.settings.uart, SET_UP.uart, `${baud}: data mode at 115200`);
    assert.equal(flash.settings.name, MODULE_NAME, `${baud}: named`);
    assert.equal(flash.settings.pin, PIN.slice(0, 4), `${baud}: PIN`);
    assertServes(node, `from ${baud}`);
  }
});
