'use strict';
// What the images do for the board itself: a USB serial number that is the board's own,
// start-up that gives up on a clock that never comes, and a reboot into the USB boot loader
// when an upload tool touches the port at 1200 baud. The watchdog and sleep are in
// chip-watchdog.test.js.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode, PROFILES } = require('../lib/node');
const { ConsoleHost } = require('../usb/console-host');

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
      // The boot stage first marks the UF2's slot as tried (its trial page programmed).
      const xipRound = ['connect_internal_flash', 'flash_exit_xip', 'flash_flush_cache', 'flash_enter_cmd_xip'];
      assert.deepEqual(names.slice(0, 5), ['connect_internal_flash', 'flash_exit_xip',
        'flash_range_program', 'flash_flush_cache', 'flash_enter_cmd_xip'], 'the trial page');
      assert.deepEqual(names.slice(5), xipRound, 'XIP left and re-entered through the ROM');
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
    // Without its clock the boot stage hashes the image on the ring oscillator first.
    node.board.runFor(5e9);
    assert.equal(node.board.panicMessage(), message, brokenClock);
    assert.equal(node.link.uart.enabled, false, `${brokenClock}: the node never started`);
    const core = node.board.mcu.core;
    assert.ok(core.waiting && core.PM, `${brokenClock}: halted in WFI with interrupts masked`);
  }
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
