'use strict';
// The runner every JavaScript test starts host nodes with: it learns the port from the line
// the node really prints, and a node that never listens is a clear failure, not a hang.

const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { PROFILES } = require('../lib/profiles');
const { HostNode } = require('../lib/host-node');

for (const name of Object.keys(PROFILES)) {
  test(`${name}: the listening line gives the board's address and the port it listens on`, async () => {
    const node = await HostNode.start(name, ['--bd-addr', '0a:1b:2c:3d:4e:5f']);
    try {
      assert.equal(node.bdAddress, '0A:1B:2C:3D:4E:5F');
      assert.equal(node.address, '127.0.0.1');
      assert.notEqual(node.port, 0);
      // The port is the node's: it takes the connection and answers a "1".
      const reply = await new Promise((resolve, reject) => {
        const socket = net.connect(node.port, '127.0.0.1', () => socket.end('1'));
        let text = '';
        socket.setEncoding('latin1');
        socket.on('data', (chunk) => { text += chunk; });
        socket.on('end', () => resolve(text));
        socket.on('error', reject);
      });
      assert.match(reply, /^[- 0-9.,]+$/);
    } finally {
      await node.stop();
    }
  });
}

test('a node that ends before it listens fails the start with what it said', async () => {
  const name = Object.keys(PROFILES)[0];
  await assert.rejects(HostNode.start(name, ['--temperature', '200']),
    /ended \(2\) before it listened; standard error was ".*--temperature/);
});
