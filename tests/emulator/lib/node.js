'use strict';
// One Orvane node on the emulated chip, wired as on the bench: the BME280 on the profile's
// bus, the serial Bluetooth module on UART1 with its link-state pin, and the three outputs.
// Tests and measurements start here. `board` options go to the chip (see Board).

const { Board } = require('./board');
const { I2cBus } = require('./i2c-bus');
const { Bme280Model } = require('./bme280-model');
const { SerialLinkModule } = require('./serial-link');
const { ModuleFlash } = require('./hc05-commands');
const { hostSensorRegisters } = require('./host-build');
const { PROFILES, imagePath, pairingPin } = require('./profiles');
const { readSymbols } = require('./elf');

// Start-up waits for the module: a second or two when both were just powered up, and up to
// the 10 s the node allows itself for a module that misbehaves.
const START_TIMEOUT_NANOS = 11e9;
const UART_INT_RX = 1 << 4;

// The address every emulated module has unless a test gives it another.
const MODULE_ADDRESS = '98d3:31:fb1234';
const MODULE_NAME = 'PicoW Serial 98:D3:31:FB:12:34';

// A module the node has set up before: nothing for it to write.
function setUpFlash({ firmware = '2.0', address = MODULE_ADDRESS, name = MODULE_NAME } = {}) {
  const pin = firmware === '3.0' ? pairingPin() : pairingPin().slice(0, 4);
  return new ModuleFlash({ address, name, role: 0, uart: { baud: 115200, stop: 0, parity: 0 }, pin });
}

class OrvaneNode {
  constructor(profileName, {
    image = imagePath(profileName),
    environment = { temperature: 23.46, humidity: 45.2, pressure: 101325 },
    sensorPresent = true, connected = true, module = {}, board = {},
  } = {}) {
    const profile = PROFILES[profileName];
    if (!profile) throw new Error(`no profile named ${profileName}`);
    this.profile = profile;
    this.board = new Board(image, board);
    this.bus = new I2cBus(this.board, profile.i2c.controller, {
      sdaPin: profile.i2c.sdaPin, sclPin: profile.i2c.sclPin,
    });
    this.sensor = this.bus.attach(profile.sensorAddress, new Bme280Model(this.board));
    this.sensor.present = sensorPresent;
    this.setEnvironment(environment);
    const flash = module.flash ?? setUpFlash({ firmware: module.firmware });
    // A chip started by anything but power-on finds its module powered all along.
    const keptPower = module.keptPower ?? (board.chipReset ?? 'power-on') !== 'power-on';
    this.link = new SerialLinkModule(this.board, { ...profile.link, ...module, flash, keptPower });
    // A remote device connects as soon as the module is in data mode with its radio up.
    this.remoteWanted = connected && this.link.present;
    if (this.remoteWanted) this.link.setConnected(true);
  }

  // Sets what the sensor measures from its next conversion on: the calibration and raw codes
  // the host build's simulated chip has for that air.
  setEnvironment(environment) {
    this.sensor.copyRegisters(hostSensorRegisters(environment));
    this.environment = environment;
  }

  // Whether the image is setting its module up (its orvane_bt_module_setup_running flag; an
  // image without one is taken as done once its link's interrupt is on).
  moduleSetupRunning() {
    if (this.setupFlagOffset === undefined) {
      const address = readSymbols(this.board.elfPath).symbols.orvane_bt_module_setup_running;
      this.setupFlagOffset = address === undefined ? null : address - 0x20000000;
    }
    return this.setupFlagOffset !== null && this.board.mcu.sram[this.setupFlagOffset] !== 0;
  }

  // Puts another image into flash; it boots at the next restart.
  reflash(image) {
    this.board.reflash(image);
    this.setupFlagOffset = undefined;
  }

  // Runs from reset until the node is up: the link's receive interrupt is on and set-up is over
  // (the module set up, or given up on), the module is through its reset with the remote
  // connected if one was asked for, and the sensor, if there is one, has a conversion ready.
  start() {
    const { link, sensor } = this;
    this.board.runUntil(
      () => link.uart.enabled && link.uart.rxEnabled && (link.uart.interruptMask & UART_INT_RX) &&
        !this.moduleSetupRunning() && link.settled && (!this.remoteWanted || link.connected) &&
        (!sensor.present || sensor.conversions > 0),
      { timeoutNanos: START_TIMEOUT_NANOS, what: 'start-up with the module and a sensor conversion' },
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

module.exports = { OrvaneNode, PROFILES, setUpFlash, MODULE_ADDRESS, MODULE_NAME };
