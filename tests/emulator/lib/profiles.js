'use strict';
// What each image is expected to do, written down independently of the firmware's own table
// so the tests check the firmware rather than repeat it.

const fs = require('node:fs');
const path = require('node:path');

const PROFILES = Object.freeze({
  Orvane: Object.freeze({
    name: 'Orvane',
    outputPins: [1, 0, 2], // outputs 1, 2, 3: commands "2"/"3", "4"/"5", "6"/"7"
    i2c: { controller: 0, sdaPin: 20, sclPin: 21 },
    layout: 'fixed',
  }),
  Orvane_I2C1: Object.freeze({
    name: 'Orvane_I2C1',
    outputPins: [20, 22, 21],
    i2c: { controller: 1, sdaPin: 18, sclPin: 19 },
    layout: 'runTogether',
  }),
});

const SENSOR_ADDRESS = 0x76;
const LINK = Object.freeze({ uart: 1, txPin: 4, rxPin: 5, statePin: 6, keyPin: 7, baud: 115200 });

const REPO_ROOT = path.resolve(__dirname, '../../..');

// Where the images are: ORVANE_FIRMWARE_DIR if set, else the cross build's output folder.
function firmwareDir() {
  return process.env.ORVANE_FIRMWARE_DIR || path.join(REPO_ROOT, 'build/rp2040/sketch');
}

// An image is named by its ELF (for symbols); the board boots the UF2 beside it.
function imagePath(profileName, kind = 'elf') {
  return path.join(firmwareDir(), `${profileName}.${kind}`);
}

// The pairing PIN the images were built with: ORVANE_BT_PIN as the test stage sets it, else
// the one the firmware's build tree keeps beside its sketch folder.
function pairingPin() {
  if (process.env.ORVANE_BT_PIN) return process.env.ORVANE_BT_PIN;
  const file = path.join(firmwareDir(), '..', 'bluetooth-pairing-pin');
  return fs.readFileSync(file, 'latin1').trim();
}

module.exports = { PROFILES, SENSOR_ADDRESS, LINK, imagePath, pairingPin, REPO_ROOT };
