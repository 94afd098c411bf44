'use strict';
// The console's USB device where hosts and the bus are hard on it: packets that come due at
// the end of a frame (erratum RP2040-E15), control transfers the host abandons for a new SETUP
// (as hosts do when they close a serial port), bus resets in the middle of a transfer or of
// console output, and the host closing the port while the node is putting a line into the
// console's buffer. The host (usb/console-host.js) refuses whatever the silicon or a real host
// would refuse, so a breach fails the test where it happens.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode, PROFILES } = require('../lib/node');
const { imagePath } = require('../lib/profiles');
const {
  ConsoleHost, parseLineCoding, DESCRIPTOR_DEVICE, DESCRIPTOR_CONFIGURATION,
} = require('../usb/console-host');
const { FRAME_NANOS, FRAME_END_GUARD_NANOS, BUF_CTRL_AVAILABLE } = require('../usb/usb-bus');
const { findFunction } = require('../usb/elf-symbols');

function openConsole(name, options) {
  const node = new OrvaneNode(name);
  const host = new ConsoleHost(node.board, options);
  node.start();
  host.waitOpen();
  return { node, host };
}

const echoed = (bytes) => [...bytes].map((c) => `${c}\r\n`).join('');

for (const name of Object.keys(PROFILES)) {
  test(`${name}: console packets that come due at the end of a frame wait for the next SOF`, () => {
    const { node, host } = openConsole(name);
    // Where in its frame each console packet was written, before it was made available.
    const dueAt = [];
    host.bus.bufferListeners.push((endpoint, out, value) => {
      if (!out && endpoint === host.bulkIn && !(value & BUF_CTRL_AVAILABLE)) {
        dueAt.push(host.bus.positionInFrame);
      }
    });
    // Spaced so that the echoes fall at every point of a frame in turn.
    let expected = '';
    for (let i = 0; i < 24; i++) {
      const command = '234567'[i % 6];
      node.send(command, 1.37e6);
      expected += echoed(command);
    }
    node.board.runFor(3e6);
    assert.equal(host.text(), expected, 'every echo, in order');
    assert.ok(dueAt.some((at) => at > FRAME_NANOS - FRAME_END_GUARD_NANOS),
      `some packets came due in a frame's last 200 us: ${dueAt.map((at) => Math.round(at / 1e3))}`);
  });

  test(`${name}: a control transfer the host abandons leaves nothing behind for the next`, () => {
    const { node, host } = openConsole(name);
    const coding = { baud: 57600, stopBits: 0, parity: 0, dataBits: 8 };
    const abandoned = [
      { what: 'before the first IN', options: { abortAfter: 'setup' } },
      { what: 'after the first packet', options: { abortAfter: 'data' } },
      {
        what: 'after the first packet, completed together with the next SETUP',
        options: { abortAfter: 'data', sameInterrupt: true },
      },
    ];
    const next = [
      {
        what: 'SET_LINE_CODING',
        run: () => host.setLineCoding(coding),
        check: (t) => assert.equal(t.status, 'ok'),
      },
      {
        what: 'GET_DESCRIPTOR',
        run: () => host.getDescriptor(DESCRIPTOR_DEVICE, 0, 18),
        check: (t) => assert.deepEqual(t.data, [...host.device]),
      },
      {
        what: 'GET_LINE_CODING',
        run: () => host.getLineCoding(),
        check: (t) => assert.deepEqual(parseLineCoding(t.data), coding),
      },
      {
        what: 'SET_CONTROL_LINE_STATE',
        run: () => host.setControlLineState(true),
        check: (t) => assert.equal(t.status, 'ok'),
      },
    ];
    for (const a of abandoned) {
      for (const n of next) {
        const gone = host.getDescriptor(DESCRIPTOR_CONFIGURATION, 0, 255, 0, a.options);
        const transfer = n.run();
        host.settle();
        assert.equal(gone.status, 'aborted');
        assert.equal(transfer.status, 'ok', `${n.what} after a read abandoned ${a.what}`);
        n.check(transfer);
      }
    }
    node.send('2');
    assert.equal(host.text(), '2\r\n');
  });

  test(`${name}: a bus reset in the middle of a transfer or of output starts afresh`, () => {
    const { node, host } = openConsole(name);
    for (const resetAfter of ['setup', 'data']) {
      const cut = host.getDescriptor(DESCRIPTOR_CONFIGURATION, 0, 255, 0, { resetAfter });
      node.board.runUntil(() => cut.status !== 'pending', { what: 'the reset' });
      assert.equal(cut.status, 'reset');
      host.waitOpen();
      const from = host.received.length;
      node.send('4');
      assert.equal(host.text(from), '4\r\n', `after a reset after the ${resetAfter} stage`);
    }

    // Output waiting in the device when the bus resets is gone with the reset.
    host.stopReading();
    node.send('1', 20e6);
    assert.ok(host.packetWaiting);
    const before = host.received.length;
    host.busReset();
    host.resumeReading();
    host.waitOpen();
    node.send('6');
    assert.equal(host.text(before), '6\r\n');
    assert.equal(host.enumerations, 4);
    assert.deepEqual(node.outputs(), [false, true, true]);
  });

  test(`${name}: closing the port while a line goes into the buffer drops that line`, () => {
    const { node, host } = openConsole(name);
    const offer = findFunction(imagePath(name), /CdcAcmFunction5offer/);
    const core = node.board.mcu.core;
    const inOffer = () => core.PC >= offer.start && core.PC < offer.end;

    // The host holds the echo's first packet, so what follows waits in the buffer.
    host.stopReading();
    node.link.send('1');
    // The record is the first long write; the host closes the port in the middle of it.
    node.board.runUntil(() => inOffer() && core.registers[2] > 8, { what: 'the record written' });
    for (let i = 0; i < 40; i++) node.board.step();
    const close = host.setControlLineState(false, { immediately: true });
    host.settle();
    assert.equal(close.status, 'ok');
    node.board.runFor(20e6);
    host.resumeReading();
    node.board.runFor(5e6);
    const afterClose = host.text();

    host.setControlLineState(true);
    host.settle();
    const from = host.received.length;
    node.send('2');
    assert.equal(host.text(from), '2\r\n');
    // What the controller already held may still go out; nothing of what was in the buffer.
    assert.ok('1\r\n'.startsWith(afterClose), `after the close: ${JSON.stringify(afterClose)}`);
  });
}
