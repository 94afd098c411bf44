'use strict';
// The console's device leaving the bus and coming back, as a host sees it: a watchdog restart
// resets the USB controller, so the device leaves with the port open, returns with the same
// serial number, and stays silent until the terminal opens the port again. The boot loader
// taking the controller over makes the device leave for good.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode } = require('../lib/node');
const { ConsoleHost } = require('../usb/console-host');

const SERIAL_NUMBER_INDEX = 16;
// Restart to the node set up again with a module kept powered takes well under 100 ms; the
// host's reset and enumeration some 20 ms more.
const COME_BACK_NANOS = 500e6;

function openConsole(name) {
  const node = new OrvaneNode(name);
  const host = new ConsoleHost(node.board);
  node.start();
  host.waitOpen();
  return { node, host };
}

function serialNumber(host) {
  return host.strings[host.device[SERIAL_NUMBER_INDEX]];
}

// Sends "1" and runs until the client has the record and the console has had time to print it.
function ask(node) {
  const from = node.link.sent.length;
  node.link.send('1');
  node.board.runUntil(() => node.link.sent.length > from, { what: 'the record' });
  node.board.runFor(5e6); // the rest of it
  return node.link.sentText(from);
}

test('a watchdog restart with the port open: the device leaves, comes back with its serial ' +
  'number, and the port stays closed until the terminal reopens it', () => {
  const { node, host } = openConsole('Orvane');
  const { board, bus } = { board: node.board, bus: host.bus };
  const serial = serialNumber(host);
  assert.match(serial, /^[0-9A-F]{16}$/);
  const record = ask(node);
  assert.equal(host.text(), `1\r\n${record}\r\n`, 'the console works before the restart');

  board.watchdogReset();
  board.runUntil(() => bus.detaches.length > 0, { timeoutNanos: 1e6, what: 'the device leaving' });
  assert.equal(board.chipResets.length, 1);
  assert.ok(bus.detaches[0].nanos - board.chipResets[0].nanos < 1e3,
    'the device leaves as the controller is reset');
  assert.equal(host.opened, false);
  assert.throws(() => bus.inToken(host.bulkIn), /while the bus is not running/,
    'nothing answers a token while the device is away');

  board.runUntil(() => host.enumerated, { timeoutNanos: COME_BACK_NANOS, what: 'enumerated again' });
  assert.equal(host.enumerations, 2);
  assert.equal(serialNumber(host), serial, 'the same serial number');
  assert.ok(host.transfers.filter((t) => t.status !== 'reset').every((t) => t.status === 'ok'));

  node.start();
  const shown = host.received.length;
  const unseen = ask(node);
  assert.match(unseen, /^ *[0-9.]+,/, 'the node answers over Bluetooth');
  assert.equal(host.received.length, shown, 'nothing on the console while the port is closed');
  assert.equal(host.packetWaiting, false, 'and nothing kept for later');

  host.reopen();
  host.waitOpen();
  const next = ask(node);
  assert.equal(host.text(shown), `1\r\n${next}\r\n`, 'the next record once the terminal reopens');
});

test('the boot loader taking the controller over makes the device leave the bus', () => {
  const { node, host } = openConsole('Orvane');
  const board = node.board;
  host.setLineCoding({ baud: 1200 });
  host.setControlLineState(false);
  host.settle();
  board.runUntil(() => board.bootRom.usbBoot !== null, { what: 'the boot ROM call' });
  assert.equal(board.bootRom.usbBoot.reason, 'reset_usb_boot');
  assert.equal(host.bus.detaches.length, 1);
  assert.ok(host.bus.detaches[0].nanos >= board.bootRom.usbBoot.nanos);
  board.runFor(100e6);
  assert.equal(host.enumerations, 1, 'the image\'s device does not come back');
});
