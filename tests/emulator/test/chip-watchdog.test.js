'use strict';
// The images' watchdog and idle sleep: a wedged node comes back and serves, the longest waits
// it makes on purpose do not trip the watchdog, and an idle node sleeps in WFI.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode } = require('../lib/node');
const { ConsoleHost } = require('../usb/console-host');

const UARTFR = 0x18;
const UARTFR_TXFF = 1 << 5;
const UARTFR_TXFE = 1 << 7;
const WATCHDOG_REASON = 0x40058008;
const WATCHDOG_CTRL_ENABLE = 1 << 30;
const WATCHDOG_TIMEOUT_NANOS = 3e9;

function openConsole(name, options = {}) {
  const node = new OrvaneNode(name, options);
  const host = new ConsoleHost(node.board);
  node.start();
  host.waitOpen();
  return { node, host };
}

test('a node wedged on a peripheral is restarted by the watchdog and serves again', () => {
  const node = new OrvaneNode('Orvane').start();
  const board = node.board;
  // Idle in its loop first, waiting for requests, as a node is when one comes.
  board.runFor(10e6);
  const { feeds } = board.watchdog;
  const { uart } = node.link;
  // The UART's transmitter stops: its FIFO reads full forever, so a reply never goes out.
  const read = uart.readUint32.bind(uart);
  let wedged = true;
  uart.readUint32 = (offset) => {
    const value = read(offset);
    return wedged && offset === UARTFR ? (value | UARTFR_TXFF) & ~UARTFR_TXFE : value;
  };
  const before = node.link.sent.length;
  node.link.send('1');
  const wedgedAt = board.nanos;
  board.runUntil(() => board.chipResets.length > 0, {
    timeoutNanos: WATCHDOG_TIMEOUT_NANOS + 0.5e9, what: 'a watchdog restart',
  });
  // Counted from the last feed, which the idle loop may have made up to an idle wake-up before.
  const lastFeed = feeds.filter((nanos) => nanos <= wedgedAt).at(-1) ?? 0;
  const after = board.chipResets[0].nanos - lastFeed;
  assert.ok(after >= WATCHDOG_TIMEOUT_NANOS - 1e6, `restarted ${after / 1e6} ms after the last feed`);
  assert.deepEqual(feeds.filter((nanos) => nanos > wedgedAt && nanos < board.chipResets[0].nanos),
    [], 'never fed while wedged');
  assert.equal(node.link.sent.length, before, 'nothing was sent while wedged');
  wedged = false;
  node.start();
  assert.equal(board.mcu.readUint32(WATCHDOG_REASON) & 1, 1, 'REASON says the watchdog timer');
  assert.match(node.request(10), /^ *[0-9.]+,[0-9.]+,/);
  assert.equal(board.chipResets.length, 1);
});

test('the longest waits the node makes on purpose do not trip the watchdog', () => {
  // A console host that stops reading: once its buffer is full a write waits a second for it,
  // then output is dropped; requests keep coming all the while.
  const { node, host } = openConsole('Orvane');
  host.stopReading();
  const board = node.board;
  const end = board.nanos + 2 * WATCHDOG_TIMEOUT_NANOS;
  let answered = 0;
  let longest = 0;
  while (board.nanos < end) {
    const from = node.link.sent.length;
    const askedAt = board.nanos;
    node.link.send('1');
    board.runUntil(() => node.link.sent.length - from >= 10, { timeoutNanos: 1.5e9, what: 'a reply' });
    longest = Math.max(longest, board.nanos - askedAt);
    answered++;
    board.runFor(100e6);
  }
  assert.equal(board.chipResets.length, 0, 'no watchdog restart');
  assert.ok(answered > 20, `${answered} requests answered`);
  assert.ok(longest >= 1e9, `one reply was held by the console's give-up (${longest / 1e6} ms)`);
});

test('a peer that never lets the receive queue empty does not starve the watchdog', () => {
  // "1" back to back at the wire rate: each reply takes longer on the wire than the next
  // request, so the loop always finds bytes waiting and never goes to sleep.
  const node = new OrvaneNode('Orvane').start();
  const board = node.board;
  node.send('2');
  assert.deepEqual(node.outputs(), [true, false, false]);
  const from = node.link.sent.length;
  const floodNanos = 1.5 * WATCHDOG_TIMEOUT_NANOS;
  const floodEnd = node.link.send('1'.repeat(Math.ceil(floodNanos / node.link.frameNanos)));
  board.runUntil(() => board.chipResets.length > 0 || board.nanos >= floodEnd, {
    timeoutNanos: floodNanos + 0.5e9, what: 'the end of the flood',
  });
  const resets = board.chipResets.map((r) => `${((r.nanos - (floodEnd - floodNanos)) / 1e6).toFixed(0)} ms`);
  assert.deepEqual(resets, [], 'no watchdog restart during the flood');
  assert.deepEqual(node.outputs(), [true, false, false], 'output 1 is still on');
  // Served all the while, not just until the queue first filled.
  const lastReply = node.link.sent[node.link.sent.length - 1];
  assert.ok(node.link.sent.length > from && floodEnd - lastReply.nanos < 10e6,
    `replies went on to the end of the flood (last ${(floodEnd - lastReply.nanos) / 1e6} ms before it)`);
  // The queue still holds the requests that came last, and their replies go out first: once
  // the link has been quiet a while, a new request gets a reply of its own.
  board.runUntil(() => board.nanos - node.link.sent[node.link.sent.length - 1].nanos > 20e6, {
    timeoutNanos: 1e9, what: 'the replies still queued at the end of the flood',
  });
  assert.match(node.request(20), /^ *[0-9.]+,[0-9.]+,/, 'and it answers once the flood ends');
});

test('an idle node is left alone by the watchdog and sleeps in WFI for over 99 % of its cycles', () => {
  const node = new OrvaneNode('Orvane').start();
  const board = node.board;
  const { awakeCycles, asleepCycles } = { ...board.activity };
  board.runFor(2 * WATCHDOG_TIMEOUT_NANOS);
  const awake = board.activity.awakeCycles - awakeCycles;
  const asleep = board.activity.asleepCycles - asleepCycles;
  assert.ok(asleep / (awake + asleep) >= 0.99, `asleep ${(100 * asleep / (awake + asleep)).toFixed(3)} %`);
  assert.equal(board.chipResets.length, 0, 'no watchdog restart while idle');
  assert.match(node.request(10), /^ *[0-9.]+,[0-9.]+,/, 'and it still answers');
});


test('the watchdog is stopped before the boot ROM takes over for the USB boot loader', () => {
  const node = new OrvaneNode('Orvane');
  const host = new ConsoleHost(node.board);
  node.start();
  host.waitOpen();
  const { board } = node;
  let watchdogAtCall = null;
  const resetUsbBoot = board.bootRom.resetUsbBoot.bind(board.bootRom);
  board.bootRom.resetUsbBoot = (registers) => {
    watchdogAtCall = (board.watchdog.readUint32(0) & WATCHDOG_CTRL_ENABLE) !== 0;
    resetUsbBoot(registers);
  };
  host.setLineCoding({ baud: 1200 });
  host.setControlLineState(false);
  host.settle();
  board.runFor(50e6);
  assert.equal(board.bootRom.usbBoot?.reason, 'reset_usb_boot');
  assert.equal(watchdogAtCall, false, 'the watchdog was stopped when reset_usb_boot was entered');
  board.runFor(WATCHDOG_TIMEOUT_NANOS + 0.5e9);
  assert.deepEqual(board.chipResets, [], 'nothing of ours restarts the chip from the boot loader');
});
