'use strict';
// The host build's own node and simulated sensor, for side-by-side comparison with the chip:
// the sensor's registers for given air (host_sensor_registers), and the record the host
// executable sends over its TCP stand-in for the Bluetooth port.

const { spawnSync } = require('node:child_process');
const net = require('node:net');
const path = require('node:path');
const { REPO_ROOT } = require('./profiles');
const { HostNode } = require('./host-node');

function oracleDir() {
  return process.env.ORVANE_ORACLE_DIR || path.join(REPO_ROOT, 'build/host/tests/emulator');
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

// A reply is far shorter; a node still talking after this is broken.
const MAX_REPLY_BYTES = 4096;
const REPLY_TIMEOUT_MS = 10_000;

// Starts the host node for `profileName` with the sensor in `air`, sends `bytes` once it
// listens and ends its side, as `printf ... | nc -N` does, and resolves with all the node
// sends back before it closes the connection. The node answers only once its sensor has
// converted, so there is nothing to wait for before sending.
async function hostNodeReply(profileName, air, bytes) {
  const node = await HostNode.start(profileName, airArguments(air));
  try {
    return await new Promise((resolve, reject) => {
      const received = [];
      let length = 0;
      const socket = net.connect(node.port, '127.0.0.1', () => socket.end(Buffer.from(bytes, 'latin1')));
      const timer = setTimeout(() => {
        socket.destroy();
        reject(new Error(`${profileName}: the connection stayed open ${REPLY_TIMEOUT_MS} ms`));
      }, REPLY_TIMEOUT_MS);
      socket.on('data', (chunk) => {
        received.push(chunk);
        length += chunk.length;
        if (length > MAX_REPLY_BYTES) socket.destroy(new Error(`${profileName}: reply over ${MAX_REPLY_BYTES} bytes`));
      });
      socket.on('end', () => {
        clearTimeout(timer);
        socket.destroy();
        resolve(Buffer.concat(received).toString('latin1'));
      });
      socket.on('error', (error) => {
        clearTimeout(timer);
        reject(error);
      });
    });
  } finally {
    await node.stop();
  }
}

module.exports = { hostSensorRegisters, hostNodeReply };
