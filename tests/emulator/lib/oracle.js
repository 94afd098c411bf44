'use strict';
// What the same application, built for this machine, sends for given sensor registers: the
// record oracle built next to these tests (see oracle/ and CMakeLists.txt).

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { REPO_ROOT } = require('./profiles');

function oracleDir() {
  if (process.env.ORVANE_ORACLE_DIR) return process.env.ORVANE_ORACLE_DIR;
  const candidates = ['build/emulator/tests/emulator', 'build/host/tests/emulator']
    .map((dir) => path.join(REPO_ROOT, dir));
  return candidates.find((dir) => fs.existsSync(dir)) ?? candidates[0];
}

// The bytes the host-built node sends to its client after receiving `send`, with a sensor
// whose registers read as `registers` (256 bytes), or no sensor at all.
function hostReply(profileName, registers, { send = '1', sensorPresent = true } = {}) {
  const exe = path.join(oracleDir(), `${profileName}_record_oracle`);
  const args = ['--registers', Buffer.from(registers).toString('hex'), '--send', send];
  if (!sensorPresent) args.push('--absent');
  const result = spawnSync(exe, args, { encoding: 'latin1' });
  if (result.error) throw new Error(`${exe}: ${result.error.message} (build the record oracle)`);
  if (result.status !== 0) throw new Error(`${exe} failed: ${result.stderr}`);
  return result.stdout;
}

module.exports = { hostReply };
