'use strict';
// The node's USB console with the Linux kernel as its host: Debian's kernel in a QEMU guest
// enumerates the firmware image running in the emulator, through QEMU's usb-redir device and
// our bridge, and its cdc_acm driver opens the port. What the guest's kernel and shell see is
// checked here against what the node did on its Bluetooth side.
//
// Needs ORVANE_GUEST_DIR (make-guest.sh's output) and the emulator tests' environment
// (ORVANE_FIRMWARE_DIR, ORVANE_ORACLE_DIR).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { OrvaneNode } = require('../emulator/lib/node');
const { hostSensorRegisters } = require('../emulator/lib/host-build');
const { RedirBridge } = require('./redir-bridge');
const { RealTimeRunner } = require('./real-time');
const { Guest } = require('./guest');

// Not the emulator's default, so the serial number shows it comes from this chip's flash.
const FLASH_UNIQUE_ID = 'D1A2B3C4E5F60718';
const PROFILE = 'Orvane';
const RECORD_NANOS = 100e6;
const SILENCE_NANOS = 50e6;
// Long enough for a loaded two-core machine: the guest boots in 2-3 s of its own time.
const GUEST_LINE_TIMEOUT_MS = 120e3;
const AIRS = [
  { temperature: 21.5, humidity: 40.0, pressure: 100900 },
  { temperature: 24.25, humidity: 55.5, pressure: 101800 },
  { temperature: 19.0, humidity: 62.0, pressure: 99800 },
  { temperature: 26.75, humidity: 33.0, pressure: 102300 },
];
// Kernel log lines about the device or its host controller.
const ABOUT_THE_DEVICE = /usb|xhci|cdc_acm|ttyACM/i;
const WARNING = 4;
const UART_INT_RX = 1 << 4; // KERN_WARNING: this level and the more severe ones fail the run

const guestDir = process.env.ORVANE_GUEST_DIR;
const log = (line) => {
  if (process.env.ORVANE_KERNEL_USB_VERBOSE) process.stderr.write(`${line}\n`);
};

function kernelLog(lines) {
  return lines.filter((l) => l.startsWith('dmesg ')).map((l) => {
    const match = /^dmesg <(\d+)>(.*)$/.exec(l);
    return match ? { level: Number(match[1]) & 7, text: match[2] } : { level: 0, text: l };
  });
}

const skip = !guestDir && 'ORVANE_GUEST_DIR not set';

test('the Linux kernel as the console\'s USB host', { skip }, async (t) => {
  const node = new OrvaneNode(PROFILE, {
    board: { flashUniqueId: FLASH_UNIQUE_ID }, environment: AIRS[0],
  });
  const board = node.board;
  let runner = null;
  const bridge = new RedirBridge(board, { log, onError: (error) => runner.fail(error) });
  node.start();
  board.runUntil(() => bridge.host.ready,
    { timeoutNanos: 200e6, what: 'the bridge\'s enumeration' });
  runner = new RealTimeRunner(board);
  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-kernel-usb-'));
  const onUsbRedir = (socket) => bridge.attach(socket);
  const guest = new Guest({ guestDir, workDir, log, onUsbRedir });
  runner.onFail = (error) => guest.abort(error);
  const wallStart = Date.now();
  let failed = false;
  // Each step waits for the guest to reach it; once one fails the rest are skipped.
  const step = (name, body) => t.test(name, { skip: failed && 'an earlier step failed' },
    async () => {
      try {
        await body();
      } catch (error) {
        failed = true;
        const rest = await guest.rest(10e3).catch(() => guest.lines.splice(0));
        const dmesg = kernelLog(rest).map((l) => `<${l.level}>${l.text}`);
        error.message += `\n--- guest kernel log ---\n${dmesg.slice(-60).join('\n')}` +
          `\n--- QEMU ---\n${guest.output.slice(-2000)}`;
        throw error;
      }
    });

  // Sends "1" as a Bluetooth client and waits for the whole record; returns the bytes the
  // console must show for it: the echo line and the record line.
  // Worked out before the clock runs: the host build's helper is a process of its own, and
  // waiting for it would stop the emulator.
  const registers = new Map(AIRS.map((air) => [air, hostSensorRegisters(air)]));
  const ask = async (air) => {
    node.sensor.copyRegisters(registers.get(air));
    const link = node.link;
    const from = link.sent.length;
    link.send('1');
    await runner.until(() => link.sent.length > from,
      { timeoutNanos: RECORD_NANOS, what: 'the record' });
    await runner.wait(5e6);
    const record = link.sentText(from);
    assert.match(record, /^ *-?[0-9.]+, *[0-9.]+, *[0-9]+,/, 'the node answers over Bluetooth');
    return Buffer.from(`1\r\n${record}\r\n`, 'latin1');
  };
  const readBack = async (expected) => {
    guest.answer(`expect ${expected.length}`);
    const line = await guest.nextLine(GUEST_LINE_TIMEOUT_MS);
    assert.match(line, /^read [0-9a-f]*$/, line);
    return Buffer.from(line.slice(5), 'hex');
  };

  try {
    await guest.start();
    runner.start();

    let serial;
    await step('enumerates at full speed, binds cdc_acm, gives /dev/ttyACM0 and the ids',
      async () => {
      const { attrs } = await guest.until('enumerated', GUEST_LINE_TIMEOUT_MS);
      const device = bridge.host.description().device;
      serial = attrs.serial;
      assert.equal(attrs.speed, '12', 'full speed');
      assert.equal(attrs.driver, 'cdc_acm');
      assert.equal(attrs.tty, 'ttyACM0');
      assert.equal(attrs.idVendor, device.vendorId.toString(16).padStart(4, '0'));
      assert.equal(attrs.idVendor, '2e8a');
      assert.equal(attrs.idProduct, device.productId.toString(16).padStart(4, '0'));
      assert.equal(attrs.product, bridge.host.strings[bridge.host.device[15]]);
      assert.equal(attrs.serial, FLASH_UNIQUE_ID, 'the serial number is the flash unique ID');
      guest.answer();
    });

    await step('raw mode and DTR: a "1" over Bluetooth shows the echo and the record, byte for byte',
      async () => {
        await guest.until('opened', GUEST_LINE_TIMEOUT_MS);
        const expected = await ask(AIRS[1]);
        assert.deepEqual(await readBack(expected), expected);
      });

    await step('closed (DTR low): the console is silent and the node keeps answering',
      async () => {
      await guest.until('closed', GUEST_LINE_TIMEOUT_MS);
      const shown = bridge.host.received.length;
      await ask(AIRS[2]);
      await runner.wait(SILENCE_NANOS);
      assert.equal(bridge.host.received.length, shown, 'nothing reached the host');
      assert.equal(bridge.host.packetWaiting, false, 'nothing is kept for later');
      guest.answer();
    });

    await step('reopened: the next record, and only that; what the host types is taken and not echoed',
      async () => {
        const written = bridge.host.bytesWritten;
        await guest.until('reopened', GUEST_LINE_TIMEOUT_MS);
        const expected = await ask(AIRS[3]);
        assert.deepEqual(await readBack(expected), expected);
        const typed = 'typed\r'.length;
        await runner.until(() => bridge.host.bytesWritten - written >= typed,
          { timeoutNanos: 5e9, what: 'the device taking what the host typed' });
        assert.equal(bridge.host.bytesWritten - written, typed);
      });

    await step('a watchdog restart with the port open: the device leaves and comes back with ' +
      'the same serial number', async () => {
      await guest.until('restart', GUEST_LINE_TIMEOUT_MS);
      const events = bridge.events.length;
      board.watchdogReset();
      guest.answer();
      const { attrs } = await guest.until('back', GUEST_LINE_TIMEOUT_MS);
      assert.equal(board.chipResets.length, 1, 'one restart');
      const told = bridge.events.slice(events).map((e) => e.what)
        .filter((what) => what.startsWith('device')).map((what) => what.split(' ', 2).join(' '));
      assert.deepEqual(told, ['device disconnect', 'device connect'],
        'QEMU was told the device left and came back');
      assert.equal(attrs.serial, serial, 'the same serial number');
      assert.equal(attrs.driver, 'cdc_acm');
      const { link } = node;
      await runner.until(() => link.uart.enabled && link.uart.rxEnabled &&
        (link.uart.interruptMask & UART_INT_RX) && link.settled && link.connected,
      { timeoutNanos: 3e9, what: 'the node set up again' });
      t.diagnostic(`back as ${attrs.tty}`);
      guest.answer();
      await guest.until('reopened-after-restart', GUEST_LINE_TIMEOUT_MS);
      const expected = await ask(AIRS[0]);
      assert.deepEqual(await readBack(expected), expected, 'the port works once reopened');
    });

    await step('stty 1200 and a close: reset_usb_boot through the boot ROM, and the device leaves',
      async () => {
        await guest.until('touched', GUEST_LINE_TIMEOUT_MS);
        await runner.until(() => board.bootRom.usbBoot !== null,
          { timeoutNanos: 5e9, what: 'the boot ROM call' });
        assert.equal(board.bootRom.usbBoot.reason, 'reset_usb_boot');
        assert.ok(board.bootRom.calls.some((c) => c.name === 'reset_usb_boot'),
          'the ROM call is recorded');
        guest.answer();
        const line = await guest.nextLine(GUEST_LINE_TIMEOUT_MS);
        assert.equal(line, 'left', 'the guest saw the device leave');
        assert.equal(bridge.events.filter((e) => e.what.startsWith('device')).at(-1).what,
          'device disconnect');
      });

    await step('the kernel logged no error or warning about the device', async () => {
      await guest.until('end', GUEST_LINE_TIMEOUT_MS);
      guest.answer();
      const lines = kernelLog(await guest.rest(GUEST_LINE_TIMEOUT_MS));
      const about = lines.filter((l) => ABOUT_THE_DEVICE.test(l.text));
      log(about.map((l) => `<${l.level}>${l.text}`).join('\n'));
      assert.ok(about.some((l) => /cdc_acm .*ttyACM0: USB ACM device/.test(l.text)),
        'the log is there');
      assert.deepEqual(about.filter((l) => l.level <= WARNING).map((l) => l.text), []);
    });
  } finally {
    runner.stop();
    if (failed) guest.kill();
    await guest.stop();
    fs.rmSync(workDir, { recursive: true, force: true });
    const margin = runner.margin();
    t.diagnostic(`wall ${((Date.now() - wallStart) / 1000).toFixed(1)} s; emulator busy ` +
      `${(100 * margin.meanBusyShare).toFixed(1)} % on average, ` +
      `${(100 * margin.worstBusyShare).toFixed(1)} % ` +
      `in its busiest second; slowest second ${margin.slowestSpeed.toFixed(2)} s emulated; ` +
      `furthest behind the wall clock ${(margin.maxLagNanos / 1e6).toFixed(1)} ms, ` +
      `at ${(margin.maxLagAtNanos / 1e6).toFixed(0)} ms of emulated time`);
    const slowest = bridge.slowestControl;
    t.diagnostic('slowest control transfer from the guest: ' +
      `${slowest.wallMs.toFixed(1)} ms of wall ` +
      `time (${slowest.request}); the kernel allows 5000`);
    const counts = new Map();
    for (const refusal of bridge.refusals) counts.set(refusal, (counts.get(refusal) ?? 0) + 1);
    const refused = [...counts].map(([what, n]) => `${what} (x${n})`).join('; ');
    t.diagnostic(`requests the device refused: ${refused || 'none'}`);
  }
});
