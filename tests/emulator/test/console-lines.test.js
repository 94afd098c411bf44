'use strict';
// What the node prints on its USB console: every byte from the Bluetooth port echoed on a line
// of its own, and every record, each line ended by "\r\n"; nothing while the host has not
// raised DTR; and nothing taken from what the host sends.

const test = require('node:test');
const assert = require('node:assert/strict');
const { USBCDC } = require('rp2040js');
const { OrvaneNode, PROFILES } = require('../lib/node');
const { ConsoleHost } = require('../usb/console-host');
const { startFrames } = require('../usb/usb-bus');

// Sends "1" and returns the record the client gets.
function ask(node) {
  const from = node.link.sent.length;
  node.link.send('1');
  node.board.runUntil(() => node.link.sent.length > from, { what: 'the record' });
  node.board.runFor(2e6); // the rest of it
  return node.link.sentText(from);
}

const echoed = (bytes) => [...bytes].map((c) => `${c}\r\n`).join('');

// A node whose console is opened by rp2040js's own CDC host, with frames on the bus.
function nodeWithEmulatorHost(name) {
  const node = new OrvaneNode(name);
  const cdc = new USBCDC(node.board.mcu.usbCtrl);
  startFrames(node.board);
  const console = { text: '', connected: false };
  cdc.onDeviceConnected = () => {
    console.connected = true;
  };
  cdc.onSerialData = (data) => {
    console.text += Buffer.from(data).toString('latin1');
  };
  node.start();
  node.board.runUntil(() => console.connected, { timeoutNanos: 100e6, what: 'the CDC host' });
  node.board.runFor(1e6);
  return { node, console };
}

function nodeWithConsoleHost(name, options) {
  const node = new OrvaneNode(name);
  const host = new ConsoleHost(node.board, options);
  node.start();
  host.waitOpen();
  return { node, host };
}

for (const name of Object.keys(PROFILES)) {
  test(`${name}: rp2040js's CDC host gets each byte echoed and the record, as lines`, () => {
    const { node, console } = nodeWithEmulatorHost(name);
    const cases = [
      { send: '2', lines: echoed('2') },
      { send: 'a\r', lines: echoed('a\r') },
      { send: Buffer.from([0x00, 0xff]), lines: '\x00\r\n\xff\r\n' },
      { send: '64', lines: echoed('64') },
    ];
    for (const { send, lines } of cases) {
      const from = console.text.length;
      node.send(send);
      assert.equal(console.text.slice(from), lines, `echo of ${JSON.stringify(String(send))}`);
    }

    const from = console.text.length;
    const record = ask(node);
    assert.equal(console.text.slice(from), `1\r\n${record}\r\n`);
    assert.equal(node.link.sentText(), record, 'the client gets the record without a line end');
  });

  test(`${name}: with DTR clear nothing reaches the console and the client is still answered`, () => {
    const { node, host } = nodeWithConsoleHost(name, { dtr: false });
    node.send('2');
    const record = ask(node);
    assert.deepEqual(node.outputs(), [true, false, false]);
    assert.match(record, /\d/);
    assert.equal(host.packets.length, 0, 'no packet, not even an empty one');

    // Opening the port later shows what comes after, and nothing held back from before.
    host.setControlLineState(true);
    host.settle();
    node.send('4');
    assert.equal(host.text(), '4\r\n');

    host.setControlLineState(false);
    host.settle();
    node.send('5');
    ask(node);
    assert.equal(host.text(), '4\r\n', 'closing the port stops the output again');
    assert.deepEqual(node.outputs(), [true, false, false]);
  });

  test(`${name}: what the host sends to the console is taken and thrown away`, () => {
    const { node, host } = nodeWithConsoleHost(name);
    const offeredBefore = host.outBufferOffered;
    // Commands on the console are not commands: only the Bluetooth port carries those.
    host.write(Buffer.from('2461'.repeat(50)));
    node.board.runFor(5e6);
    assert.equal(host.pendingOut.length, 0, 'every byte was taken');
    assert.equal(host.outBufferOffered, offeredBefore, 'and the next buffer offered');
    assert.deepEqual(node.outputs(), [false, false, false]);
    assert.equal(host.text(), '');
    assert.equal(node.link.sent.length, 0);
    node.send('6');
    assert.equal(host.text(), '6\r\n');
  });
}
