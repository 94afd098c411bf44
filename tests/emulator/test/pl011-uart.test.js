'use strict';
// The strict UART model on its own, driven through its registers as firmware would: where the
// PL011 is strict, the model must be too, or the firmware tests prove nothing.

const test = require('node:test');
const assert = require('node:assert/strict');
const { RP2040 } = require('rp2040js');
const { installStrictUarts } = require('../lib/pl011-uart');

const UART1 = 0x40038000;
const DR = 0x00;
const FR = 0x18;
const IBRD = 0x24;
const FBRD = 0x28;
const LCR_H = 0x2c;
const CR = 0x30;
const IFLS = 0x34;
const IMSC = 0x38;
const RIS = 0x3c;
const ICR = 0x44;
const FR_BUSY = 1 << 3;
const FR_TXFF = 1 << 5;
const FR_TXFE = 1 << 7;
const INT_RX = 1 << 4;
const INT_RT = 1 << 6;
const LCR_H_8N1_FIFO = (3 << 5) | (1 << 4);
const CR_ON = (1 << 0) | (1 << 8) | (1 << 9);
const CLK_PERI = 125e6; // the emulator's clk_peri before firmware sets the clocks

function uart1() {
  const mcu = new RP2040();
  installStrictUarts(mcu);
  const write = (offset, value) => mcu.writeUint32(UART1 + offset, value);
  const read = (offset) => mcu.readUint32(UART1 + offset);
  const uart = mcu.uart[1];
  const sent = [];
  uart.onByte = (value) => sent.push({ value, nanos: mcu.clock.nanos });
  return { mcu, uart, write, read, sent, run: (nanos) => mcu.clock.tick(nanos) };
}

// 115200 from 125 MHz: 67.817 = 67 + 52/64.
function at115200(u) {
  u.write(IBRD, 67);
  u.write(FBRD, 52);
  u.write(LCR_H, LCR_H_8N1_FIFO);
  u.write(CR, CR_ON);
}

const bitNanos = 1e9 / (CLK_PERI / (16 * (67 + 52 / 64)));

test('the divisor takes effect only when LCR_H is written after it', () => {
  const u = uart1();
  at115200(u);
  u.write(IBRD, 678); // 11520 baud, not latched
  assert.ok(Math.abs(u.uart.baudRate - 115200) < 200, `${u.uart.baudRate}`);
  u.write(LCR_H, LCR_H_8N1_FIFO);
  assert.ok(Math.abs(u.uart.baudRate - 11520) < 100, `${u.uart.baudRate}`);
});

test('the TX FIFO holds 32, drains one 10-bit frame at a time, BUSY until the last stop bit', () => {
  const u = uart1();
  at115200(u);
  for (let i = 0; i < 33; i++) u.write(DR, 0x40 + i); // one into the shifter, 32 queued
  assert.ok(u.read(FR) & FR_TXFF, 'full');
  u.write(DR, 0x7e); // lost: the FIFO is full
  u.run(10 * bitNanos * 33 - 1);
  assert.equal(u.sent.length, 32);
  assert.ok(u.read(FR) & FR_BUSY, 'the last frame is still on the wire');
  u.run(2);
  assert.equal(u.sent.length, 33);
  assert.deepEqual(u.sent.map((s) => s.value), [...Array(33).keys()].map((i) => 0x40 + i));
  assert.equal(u.read(FR) & (FR_TXFE | FR_BUSY), FR_TXFE);
  assert.ok(Math.abs(u.sent[1].nanos - u.sent[0].nanos - 10 * bitNanos) < 1, 'one frame apart');
});

test('nothing is sent while the UART or its transmitter is off', () => {
  const u = uart1();
  at115200(u);
  u.write(CR, CR_ON & ~(1 << 8));
  u.write(DR, 0x31);
  u.run(1e6);
  assert.equal(u.sent.length, 0);
  u.write(CR, CR_ON);
  u.run(1e6);
  assert.equal(u.sent.length, 1);
});

test('RX interrupts: the level programmed in IFLS, the timeout after 32 idle bit periods', () => {
  for (const { rxifl, level } of [{ rxifl: 0, level: 4 }, { rxifl: 1, level: 8 }, { rxifl: 2, level: 16 }]) {
    const u = uart1();
    at115200(u);
    u.write(IFLS, rxifl << 3);
    u.write(IMSC, INT_RX | INT_RT);
    for (let i = 0; i < level - 1; i++) u.uart.feedByte(0x30 + i);
    assert.equal(u.read(RIS) & INT_RX, 0, `level ${level}: not yet at ${level - 1}`);
    u.uart.feedByte(0x39);
    assert.equal(u.read(RIS) & INT_RX, INT_RX, `level ${level}: at ${level}`);
    u.read(DR);
    assert.equal(u.read(RIS) & INT_RX, 0, `level ${level}: read below the level`);
  }
  const u = uart1();
  at115200(u);
  u.write(IFLS, 0);
  u.write(IMSC, INT_RX | INT_RT);
  u.uart.feedByte(0x32);
  u.run(31 * bitNanos);
  assert.equal(u.read(RIS) & INT_RT, 0, 'no timeout before 32 bit periods');
  u.run(2 * bitNanos);
  assert.equal(u.read(RIS) & INT_RT, INT_RT, 'timeout');
  u.write(ICR, INT_RT);
  assert.equal(u.read(RIS) & INT_RT, 0, 'cleared by ICR');
  assert.equal(u.read(DR), 0x32);
});

test('a frame at the wrong baud arrives with a framing error; a full FIFO overruns', () => {
  const u = uart1();
  at115200(u);
  u.uart.feedByte(0x41, { baud: 9600 });
  assert.equal(u.read(DR) & 0x100, 0x100, 'FE');
  u.uart.feedByte(0x41, { baud: 116000 });
  assert.equal(u.read(DR), 0x41, 'within tolerance');
  for (let i = 0; i < 33; i++) u.uart.feedByte(i);
  const words = [];
  for (let i = 0; i < 32; i++) words.push(u.read(DR));
  assert.deepEqual(words.map((w) => w & 0xff), [...Array(32).keys()], 'the first 32 kept');
  u.uart.feedByte(0x55);
  assert.equal(u.read(DR), 0x55 | 0x800, 'the next word says a frame was lost');
});

test('a UART put through RESETS on the chip drops its frame on the wire, its FIFOs and its interrupt', () => {
  // Required here, not above: the other tests need no image.
  const { OrvaneNode } = require('../lib/node');
  const UART1_RESET_BIT = 1 << 23;
  const UART1_IRQ = 21;
  const node = new OrvaneNode('Orvane').start();
  const { board, link } = node;
  const uart = link.uart;
  const sentBefore = link.sent.length;
  uart.writeData(0x41); // on the wire
  uart.writeData(0x42); // waiting in the TX FIFO
  for (const byte of [0x31, 0x32, 0x33, 0x34]) uart.feedByte(byte); // at the RX level
  assert.ok(board.mcu.core.pendingInterrupts & (1 << UART1_IRQ), 'the RX interrupt is raised');

  board.resets.setReset(board.resets.reset | UART1_RESET_BIT);
  assert.equal(board.mcu.core.pendingInterrupts & (1 << UART1_IRQ), 0, 'the line drops');
  assert.deepEqual([uart.txFifo, uart.rxFifo, uart.shifting], [[], [], null]);
  board.resets.setReset(board.resets.reset & ~UART1_RESET_BIT);
  board.runFor(1e6);
  assert.equal(link.sent.length, sentBefore, 'neither frame reached the module');
  assert.equal(board.mcu.readUint32(UART1 + CR), CR_ON & ~1, 'CR as at power-on');
  assert.equal(board.mcu.readUint32(UART1 + FR) & (FR_TXFE | FR_BUSY), FR_TXFE);
});
