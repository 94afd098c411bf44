'use strict';
// Each image's board: its outputs, bus, sensor address and Bluetooth module wiring, from the
// board descriptions the images are built from, as the host build writes them out
// (build/host/boards/boards.json, or ORVANE_BOARD_FACTS). What the images must do with them is
// the tests' own.

const fs = require('node:fs');
const path = require('node:path');

const REPO_ROOT = path.resolve(__dirname, '../../..');

function boardFactsPath() {
  return process.env.ORVANE_BOARD_FACTS || path.join(REPO_ROOT, 'build/host/boards/boards.json');
}

function deepFreeze(value) {
  if (value && typeof value === 'object') {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

// By name: { name, outputPins (outputs 1, 2, 3: commands "2"/"3", "4"/"5", "6"/"7"),
// outputSetupOrder, i2c: { controller, sdaPin, sclPin }, sensorAddress, layout (its name in
// protocol/node_protocol.h: 'FixedFieldsWithOutputs' or 'NumbersRunTogether'), pressureUnit
// ('hPa' or 'Pa'), link: { txPin, rxPin, statePin, keyPin } }. The module is on
// UART1 at 115200 baud on every board: the chip's backend fixes both.
const PROFILES = deepFreeze(JSON.parse(fs.readFileSync(boardFactsPath(), 'utf8')));

// Where the images are: ORVANE_FIRMWARE_DIR if set, else the cross build's output folder.
function firmwareDir() {
  return process.env.ORVANE_FIRMWARE_DIR || path.join(REPO_ROOT, 'build/rp2040/sketch');
}

// The same images built with another pairing PIN (ORVANE_SECOND_PIN_FIRMWARE_DIR), for what
// a board is reflashed with to change it.
function secondPinFirmwareDir() {
  const dir = process.env.ORVANE_SECOND_PIN_FIRMWARE_DIR;
  if (!dir) throw new Error('ORVANE_SECOND_PIN_FIRMWARE_DIR names no folder: the emulator stage builds it');
  return dir;
}

// An image is named by its ELF (for symbols); the board boots the UF2 beside it.
function imagePath(profileName, kind = 'elf', dir = firmwareDir()) {
  return path.join(dir, `${profileName}.${kind}`);
}

// The pairing PIN the images were built with: ORVANE_BT_PIN as the test stage sets it, else
// the one the firmware's build tree keeps beside its sketch folder.
function pairingPin(dir) {
  if (!dir && process.env.ORVANE_BT_PIN) return process.env.ORVANE_BT_PIN;
  const file = path.join(dir ?? firmwareDir(), '..', 'bluetooth-pairing-pin');
  return fs.readFileSync(file, 'latin1').trim();
}

module.exports = {
  PROFILES, imagePath, pairingPin, boardFactsPath, firmwareDir, secondPinFirmwareDir, REPO_ROOT,
};
