'use strict';
// What the images do for the board itself: a USB serial number that is the board's own,
// start-up that gives up on a clock that never comes, a watchdog that brings a wedged node
// back, a core that sleeps while nothing happens, and a reboot into the USB boot loader when
// an upload tool touches the port at 1200 baud.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode, PROFILES } = require('../lib/node');
const { ConsoleHost } = require('../usb/console-host');
const { LINK } = require('../lib/profiles');

const UARTFR = 0x18;
const UARTFR_TXFF = 1 << 5;
const UARTFR_TXFE = 1 << 7;
const WATCHDOG_REASON = 0x40058008;
const WATCHDOG_TIMEOUT_NANOS = 3e9;

function openConsole(name, options = {}) {
  const node = new OrvaneNode(name, options);
  const host = new ConsoleHost(node.board);
  node.start();
  host.waitOpen();
  return { node, host };
}

for (const name of Object.keys(PROFILES)) {
  test(`${name}: the USB serial number is the flash's unique ID in hex, read through the boot ROM`, () => {
    const ids = ['0123456789ABCDEF', 'E6614C311B7A5E30'];
    const serials = ids.map((flashUniqueId) => {
      const { node, host } = openConsole(name, { board: { flashUniqueId } });
      const names = node.board.bootRom.calls.map((call) => call.name);
      assert.deepEqual(names, ['connect_internal_flash', 'flash_exit_xip', 'flash_flush_cache',
        'flash_enter_cmd_xip'], 'XIP left and re-entered through the ROM');
      assert.deepEqual(node.board.qspi.flash.commandsSeen.slice(-1), [0x4b]);
      assert.equal(node.request(10).length, 10, 'the node serves from flash afterwards');
      return host.strings[host.device[16]];
    });
    assert.deepEqual(serials, ids, 'two boards, two serial numbers');
  });
}

test('start-up halts with a message when a clock never comes up, instead of running without it', () => {
  const cases = [
    { brokenClock: 'XOSC', message: 'crystal oscillator never became stable' },
    { brokenClock: 'PLL_SYS', message: 'PLL_SYS never locked' },
    { brokenClock: 'PLL_USB', message: 'PLL_USB never locked' },
  ];
  for (const { brokenClock, message } of cases) {
    const node = new OrvaneNode('Orvane', { board: { brokenClock } });
    node.board.runFor(3e9);
    assert.equal(node.board.panicMessage(), message, brokenClock);
    assert.equal(node.link.uart.enabled, false, `${brokenClock}: the node never started`);
    const core = node.board.mcu.core;
    assert.ok(core.waiting && core.PM, `${brokenClock}: halted in WFI with interrupts masked`);
  }
});

test('a node wedged on a peripheral is restarted by the watchdog and serves again', () => {
  const node = new OrvaneNode('Orvane').start();
  const board = node.board;
  const uart = board.mcu.uart[LINK.uart];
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
  const after = board.chipResets[0].nanos - wedgedAt;
  assert.ok(after >= WATCHDOG_TIMEOUT_NANOS - 0.1e9, `restarted ${after / 1e6} ms into the wedge`);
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

test('opening the console at 1200 baud and dropping DTR restarts into the USB boot loader', () => {
  const cases = [
    { baud: 1200, dtr: false, reboots: true },
    { baud: 1200, dtr: true, reboots: false },
    { baud: 9600, dtr: false, reboots: false },
  ];
  for (const { baud, dtr, reboots } of cases) {
    const { node, host } = openConsole('Orvane');
    host.setLineCoding({ baud });
    host.setControlLineState(dtr);
    host.settle();
    node.board.runFor(50e6);
    const usbBoot = node.board.bootRom.usbBoot;
    const what = `${baud} baud, DTR ${dtr ? 'raised' : 'dropped'}`;
    if (reboots) {
      assert.deepEqual(usbBoot && [usbBoot.reason, usbBoot.gpioActivityMask,
        usbBoot.disableInterfaceMask], ['reset_usb_boot', 0, 0], what);
    } else {
      assert.equal(usbBoot, null, what);
    }
  }
});
