'use strict';
// The host build's own node and simulated sensor, for side-by-side comparison with the chip:
// the sensor's registers for given air (host_sensor_registers), and the record the host
// executable sends over its TCP stand-in for the Bluetooth port.

const { spawn, spawnSync } = require('node:child_process');
const net = require('node:net');
const path = require('node:path');
const { REPO_ROOT } = require('./profiles');

function oracleDir() {
  return process.env.ORVANE_ORACLE_DIR || path.join(REPO_ROOT, 'build/host/tests/emulator');
}

function hostNodeDir() {
  return process.env.ORVANE_HOST_NODE_DIR || path.join(REPO_ROOT, 'build/host/sketch');
}

function airArguments(air) {
  return ['--temperature', String(air.temperature), '--humidity', String(air.humidity),
    '--pressure', String(air.pressure)];
}

// The 256 registers of the host board's sensor for `air`, once it has converted.
function hostSensorRegisters(air) {
  const exe = path.join(oracleDir(), 'host_sensor_registers');
  const result = spawnSync(exe, airArguments(air), { encoding: 'latin1' });
  if (result.error) throw new Error(`${exe}: ${result.error.message}`);
  if (result.status !== 0) throw new Error(`${exe} failed: ${result.stderr}`);
  return Uint8Array.from(Buffer.from(result.stdout.trim(), 'hex'));
}

const LISTENING = /listening on (\S+):(\d+) /;

// Starts the host node for `profileName` with the sensor in `air`, sends `bytes` once it
// listens, and resolves with what it sends back within `quietMs` of the last byte received.
async function hostNodeReply(profileName, air, bytes, { quietMs = 300, startWaitMs = 100 } = {}) {
  const exe = path.join(hostNodeDir(), profileName);
  const child = spawn(exe, ['--port', '0', ...airArguments(air)], { stdio: ['ignore', 'ignore', 'pipe'] });
  try {
    const port = await new Promise((resolve, reject) => {
      let text = '';
      child.on('error', reject);
      child.on('exit', (code) => reject(new Error(`${exe} exited with ${code}: ${text}`)));
      child.stderr.on('data', (chunk) => {
        text += chunk;
        const match = LISTENING.exec(text);
        if (match) resolve(Number(match[2]));
      });
    });
    // Let the host sensor make its first conversion, as the chip's tests wait for one.
    await new Promise((resolve) => setTimeout(resolve, startWaitMs));
    return await new Promise((resolve, reject) => {
      const received = [];
      let timer = null;
      const socket = net.connect(port, '127.0.0.1', () => socket.write(Buffer.from(bytes, 'latin1')));
      const finish = () => { socket.destroy(); resolve(Buffer.concat(received).toString('latin1')); };
      socket.on('data', (chunk) => {
        received.push(chunk);
        clearTimeout(timer);
        timer = setTimeout(finish, quietMs);
      });
      socket.on('error', reject);
      timer = setTimeout(finish, quietMs * 5);
    });
  } finally {
    child.kill('SIGTERM');
  }
}

module.exports = { hostSensorRegisters, hostNodeReply };
