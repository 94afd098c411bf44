'use strict';
// What each image is expected to do, written down independently of the firmware's own table
// so the tests check the firmware rather than repeat it.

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
const LINK = Object.freeze({ uart: 1, txPin: 4, rxPin: 5, statePin: 6, baud: 115200 });

const REPO_ROOT = path.resolve(__dirname, '../../..');

// Where the images are: ORVANE_FIRMWARE_DIR if set, else the cross build's output folder. An
// image is named by its ELF (for symbols); the board boots the UF2 beside it.
function imagePath(profileName, kind = 'elf') {
  const dir = process.env.ORVANE_FIRMWARE_DIR || path.join(REPO_ROOT, 'build/rp2040/sketch');
  return path.join(dir, `${profileName}.${kind}`);
}

module.exports = { PROFILES, SENSOR_ADDRESS, LINK, imagePath, REPO_ROOT };
