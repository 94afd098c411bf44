'use strict';
// Start-up on the emulated chip: the outputs, the bus and the sensor, and the link, in the
// order and with the pad settings the node promises.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode, PROFILES } = require('../lib/node');
const { REG } = require('../lib/bme280-model');
const { ABSENT_SENSOR_RECORD, forLayout } = require('../lib/expected-records');

const FUNCSEL_UART = 2;
const FUNCSEL_I2C = 3;
const FUNCSEL_SIO = 5;
const DRIVE_4MA = 1; // PADS_BANK0 DRIVE field: 0 = 2 mA, 1 = 4 mA, 2 = 8 mA, 3 = 12 mA

const CTRL_MEAS_X1_X1_NORMAL = (0b001 << 5) | (0b001 << 2) | 0b11;
const CONFIG_0_5_MS_FILTER_OFF = 0x00;
const CTRL_HUM_X1 = 0b001;

for (const name of Object.keys(PROFILES)) {
  test(`${name}: outputs are push-pull SIO outputs at 4 mA, driven low`, () => {
    const node = new OrvaneNode(name).start();
    assert.deepEqual(node.outputs(), [false, false, false]);
    for (const pin of node.profile.outputPins) {
      const gpio = node.board.mcu.gpio[pin];
      assert.equal(gpio.functionSelect, FUNCSEL_SIO, `GP${pin} function`);
      assert.equal(gpio.driveStrength, DRIVE_4MA, `GP${pin} drive strength`);
      assert.equal(gpio.outputDisable, false, `GP${pin} output enabled in its pad`);
      assert.equal(gpio.inputEnable, true, `GP${pin} reads back its level`);
    }
    // They never went high on the way.
    assert.deepEqual(node.outputEdges().filter(([, level]) => level === 1), []);
  });

  test(`${name}: the bus pins are given to I2C${node(name).i2c.controller} with pull-ups`, () => {
    const node = new OrvaneNode(name).start();
    for (const pin of [node.profile.i2c.sdaPin, node.profile.i2c.sclPin]) {
      const gpio = node.board.mcu.gpio[pin];
      assert.equal(gpio.functionSelect, FUNCSEL_I2C, `GP${pin} function`);
      assert.equal(gpio.pullupEnabled, true, `GP${pin} pull-up`);
      assert.equal(gpio.pulldownEnabled, false, `GP${pin} pull-down`);
    }
    for (const pin of [node.profile.link.txPin, node.profile.link.rxPin]) {
      assert.equal(node.board.mcu.gpio[pin].functionSelect, FUNCSEL_UART, `GP${pin} function`);
    }
  });

  test(`${name}: the sensor is started at its address and left measuring continuously at x1`, () => {
    const node = new OrvaneNode(name).start();
    const { sensor, bus } = node;
    assert.ok(bus.transactions[0].startNanos >= 2e6, 'waits 2 ms for the sensor to power up');
    const addresses = new Set(bus.transactions.flatMap((t) => t.segments.map((s) => s.address)));
    assert.deepEqual([...addresses], [PROFILES[name].sensorAddress]);
    assert.equal(sensor.ctrlMeas, CTRL_MEAS_X1_X1_NORMAL, 'ctrl_meas: x1, x1, normal mode');
    assert.equal(sensor.config, CONFIG_0_5_MS_FILTER_OFF, 'config: 0.5 ms standby, no filter');
    assert.equal(sensor.osrsH, CTRL_HUM_X1, 'humidity x1, taken by a later ctrl_meas write');
    const conversions = sensor.conversions;
    node.board.runFor(30e6);
    assert.ok(sensor.conversions - conversions >= 3, 'measures continuously: 8.5 ms a cycle');
    // The chip may ignore config written in normal mode.
    const configWrites = sensor.writes.filter((w) => w.register === REG.CONFIG);
    assert.ok(configWrites.length >= 1, 'config written');
    assert.deepEqual(configWrites.filter((w) => w.mode === 0b11), [], 'config written asleep');
  });

  test(`${name}: outputs are set up first, in the profile's order`, () => {
    const node = new OrvaneNode(name).start();
    const order = PROFILES[name].outputSetupOrder;
    const firstEdges = node.board.edges.slice(0, 3).map((e) => [e.pin, e.level]);
    assert.deepEqual(firstEdges, order.map((pin) => [pin, false]));
    assert.ok(node.board.edges[2].nanos < node.bus.transactions[0].startNanos, 'before the bus');
  });

  test(`${name}: the link is opened only after the sensor has been started`, () => {
    const node = new OrvaneNode(name);
    const { uart } = node.link;
    // A wait bound only (the boot stage hashes the image first, ~77 ms); what is checked is
    // the order, and the start-up goals are the first-answer tests'.
    node.board.runUntil(() => uart.enabled && uart.rxEnabled, {
      timeoutNanos: 200e6, what: 'UART1 enabled',
    });
    assert.equal(node.sensor.mode, 0b11, 'sensor already in normal mode');
    assert.ok(Math.abs(uart.baudRate - 115200) / 115200 < 0.01, `baud ${uart.baudRate}`);
    assert.equal(uart.wordLength, 8);
  });

  test(`${name}: a BME280 or BMP280 id is started, any other id is left alone`, () => {
    const zeros = forLayout(ABSENT_SENSOR_RECORD, PROFILES[name]);
    for (const { chipId, started } of [
      { chipId: 0x60, started: true }, { chipId: 0x58, started: true },
      { chipId: 0x61, started: false }, { chipId: 0x00, started: false },
    ]) {
      const node = new OrvaneNode(name);
      node.sensor.chipId = chipId;
      // Until the module is set up and a remote has connected: a sensor not started never
      // converts, so start() would wait for it in vain.
      node.board.runUntil(() => node.link.connected, { timeoutNanos: 11e9, what: 'a remote' });
      const id = `id 0x${chipId.toString(16)}`;
      assert.equal(node.sensor.mode === 0b11, started, `${id}: in normal mode`);
      if (!started) {
        assert.deepEqual(node.sensor.writes, [], `${id}: nothing written`);
        assert.equal(node.request(zeros.length), zeros, `${id}: record of zeros`);
      }
    }
  });

  test(`${name}: starts without a sensor and still switches its outputs`, () => {
    const node = new OrvaneNode(name, { sensorPresent: false }).start();
    assert.equal(node.sensor.writes.length, 0, 'nothing written to an absent chip');
    node.send('246');
    assert.deepEqual(node.outputs(), [true, true, true]);
  });
}

function node(name) {
  return PROFILES[name];
}
