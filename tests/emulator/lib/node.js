'use strict';
// One Orvane node on the emulated chip, wired as on the bench: the BME280 on the profile's
// bus, the serial Bluetooth module on UART1 with its link-state pin, and the three outputs.
// Tests and measurements start here. `board` options go to the chip (see Board).

const { Board } = require('./board');
const { I2cBus } = require('./i2c-bus');
const { Bme280Model } = require('./bme280-model');
const { SerialLinkModule } = require('./serial-link');
const { hostSensorRegisters } = require('./host-build');
const { PROFILES, SENSOR_ADDRESS, LINK, imagePath } = require('./profiles');

// Start-up with the sensor's first conversion takes some 20 ms; far more means it is stuck.
const START_TIMEOUT_NANOS = 200e6;

class OrvaneNode {
  constructor(profileName, {
    image = imagePath(profileName),
    environment = { temperature: 23.46, humidity: 45.2, pressure: 101325 },
    sensorPresent = true, connected = true, board = {},
  } = {}) {
    const profile = PROFILES[profileName];
    if (!profile) throw new Error(`no profile named ${profileName}`);
    this.profile = profile;
    this.board = new Board(image, board);
    this.bus = new I2cBus(this.board, profile.i2c.controller, {
      sdaPin: profile.i2c.sdaPin, sclPin: profile.i2c.sclPin,
    });
    this.sensor = this.bus.attach(SENSOR_ADDRESS, new Bme280Model(this.board));
    this.sensor.present = sensorPresent;
    this.setEnvironment(environment);
    this.link = new SerialLinkModule(this.board, LINK);
    this.link.setConnected(connected);
  }

  // Sets what the sensor measures from its next conversion on: the calibration and raw codes
  // the host build's simulated chip has for that air.
  setEnvironment(environment) {
    this.sensor.copyRegisters(hostSensorRegisters(environment));
    this.environment = environment;
  }

  // Runs from reset until the node is up: the link's UART is on and the sensor, if there is
  // one, has a conversion ready.
  start() {
    const uart = this.link.uart;
    const sensor = this.sensor;
    this.board.runUntil(
      () => uart.enabled && uart.rxEnabled && (!sensor.present || sensor.conversions > 0),
      { timeoutNanos: START_TIMEOUT_NANOS, what: 'start-up with a sensor conversion' },
    );
    return this;
  }

  // Levels the chip drives on outputs 1, 2 and 3 (null: not an output).
  outputs() {
    return this.profile.outputPins.map((pin) => this.board.outputLevel(pin));
  }

  // Edges driven on output pins from index `from` of the edge log on, as [output, level].
  outputEdges(from = 0) {
    return this.board.edges.slice(from)
      .filter((e) => this.profile.outputPins.includes(e.pin))
      .map((e) => [this.profile.outputPins.indexOf(e.pin) + 1, e.level ? 1 : 0]);
  }

  // Sends bytes as the client would and runs until they have arrived and the node has had
  // `afterNanos` more to deal with them.
  send(bytes, afterNanos = 5e6) {
    const arrives = this.link.send(bytes);
    this.board.runFor(arrives - this.board.nanos + afterNanos);
  }

  // Sends "1" and runs until `length` bytes of reply have arrived (or the time runs out).
  // Returns the reply text.
  request(length, timeoutNanos = 20e6) {
    const from = this.link.sent.length;
    this.link.send('1');
    try {
      this.board.runUntil(() => this.link.sent.length - from >= length, {
        timeoutNanos, what: `a ${length}-byte reply`,
      });
    } catch (error) {
      error.message += `; got ${JSON.stringify(this.link.sentText(from))}`;
      throw error;
    }
    return this.link.sentText(from);
  }
}

module.exports = { OrvaneNode, PROFILES };
