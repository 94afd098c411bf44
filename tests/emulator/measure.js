'use strict';
// Prints what one measurement reply costs on the emulated chip, for each image:
//   node measure.js
// - cycles the core spends from the "1" arriving in the UART to the record's last byte handed
//   to the UART, with the sensor on a 100 kHz bus and with a bus that takes no time (what is
//   left is the core's own work: compensation, number text, the record, and waiting for room
//   in the TX FIFO);
// - that span in emulated time at 100 kHz, beside the floor the buses set: the bits of the
//   three sensor reads at 100 kHz, counted as the shortest reads can be (START, address+W,
//   register, repeated START, address+R, data bytes, STOP), plus the record's wire time at
//   115200 baud. The UART sends at the baud, so "delivered" is the last byte's stop bit; it
//   includes the 32 bit periods a lone byte waits for the UART's receive timeout.
// - the time from reset to the first reply (module set-up included), and the share of idle
//   cycles the core sleeps.

const { OrvaneNode, PROFILES } = require('./lib/node');
const { START_BITS, BYTE_BITS, STOP_BITS, STANDARD_MODE_BIT_NANOS } = require('./lib/i2c-bus');

const DATA_BYTES = { temperature: 3, humidity: 2, pressure: 3 };

function shortestReadBits(dataBytes) {
  return START_BITS + 2 * BYTE_BITS + START_BITS + BYTE_BITS + dataBytes * BYTE_BITS + STOP_BITS;
}

function measureReply(name, bitNanos) {
  const node = new OrvaneNode(name).start();
  node.bus.bitNanos = bitNanos;
  const firstTransaction = node.bus.transactions.length;
  const fedBefore = node.link.fed.length;
  // The last write of a record byte into the UART's data register.
  let handedOver = null;
  const uart = node.link.uart;
  const writeData = uart.writeData.bind(uart);
  uart.writeData = (value) => {
    handedOver = { nanos: node.board.nanos, cycles: node.board.cycles };
    writeData(value);
  };
  node.link.send('1');
  node.board.runUntil(() => node.link.sent.length > 0 && node.link.fed.length > fedBefore,
    { what: 'the reply' });
  node.board.runFor(2e6); // the rest of the record, if it is written in pieces
  const arrived = node.link.fed[fedBefore];
  const last = node.link.sent.at(-1);
  const reads = node.bus.transactions.slice(firstTransaction);
  return {
    cycles: handedOver.cycles - arrived.cycles,
    nanos: handedOver.nanos - arrived.nanos,
    deliveredNanos: last.nanos - arrived.nanos,
    recordLength: node.link.sent.length,
    busBits: reads.reduce((bits, t) => bits + t.bits, 0),
    transactions: reads.length,
    frameNanos: node.link.frameNanos,
  };
}

const ms = (nanos) => `${(nanos / 1e6).toFixed(3)} ms`;
const floorBits = Object.values(DATA_BYTES).reduce((bits, n) => bits + shortestReadBits(n), 0);

for (const name of Object.keys(PROFILES)) {
  const slow = measureReply(name, STANDARD_MODE_BIT_NANOS);
  const instant = measureReply(name, 0);
  const wire = slow.recordLength * slow.frameNanos;
  const floor = floorBits * STANDARD_MODE_BIT_NANOS;
  console.log(`${name}:`);
  console.log(`  cycles, "1" in to last record byte out, bus at 100 kHz: ${slow.cycles}`);
  console.log(`  cycles, same, bus taking no time (the core's own work): ${instant.cycles}`);
  console.log(`  bus during the reply: ${slow.transactions} transactions, ${slow.busBits} bits`);
  console.log(`  emulated time "1" in to last byte to the UART: ${ms(slow.nanos)}`);
  console.log(`  floor: three reads, ${floorBits} bits at 100 kHz: ${ms(floor)}`);
  console.log(`  record on the wire: ${slow.recordLength} bytes at 115200 8N1: ${ms(wire)}`);
  console.log(`  "1" in to record delivered: ${ms(slow.deliveredNanos)} against a floor of ` +
    `${ms(floor + wire)} (x${(slow.deliveredNanos / (floor + wire)).toFixed(2)})`);
}

// From power-on to the first reply: the client offers "1" every 0.1 ms from the moment its
// module (set up before, powered up with the chip) lets it connect, and the first record byte
// out marks the node serving. measure-module.js has the other kinds of module.
function firstServed(name) {
  const node = new OrvaneNode(name);
  while (node.link.sent.length === 0 && node.board.nanos < 12e9) {
    if (node.link.connected) node.link.send('1');
    node.board.runFor(0.1e6);
  }
  return node.link.sent[0].nanos;
}

// Share of clk_sys cycles the core sleeps in WFI over a second with no traffic.
function idleAsleep(name) {
  const node = new OrvaneNode(name).start();
  const before = { ...node.board.activity };
  node.board.runFor(1e9);
  const awake = node.board.activity.awakeCycles - before.awakeCycles;
  const asleep = node.board.activity.asleepCycles - before.asleepCycles;
  return asleep / (awake + asleep);
}

for (const name of Object.keys(PROFILES)) {
  console.log(`${name}: first reply byte ${ms(firstServed(name))} after reset; idle, ` +
    `${(100 * idleAsleep(name)).toFixed(4)} % of cycles asleep`);
}

// How fast the harness runs the chip here, for planning test lengths.
{
  const node = new OrvaneNode('Orvane').start();
  const cycles = node.board.cycles;
  const started = process.hrtime.bigint();
  node.board.runFor(20e6);
  node.link.send('1'.repeat(20)); // a busy stretch: twenty requests back to back
  node.board.runFor(80e6);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  console.log(`harness speed: ${((node.board.cycles - cycles) / seconds / 1e6).toFixed(1)} M ` +
    `core cycles a second (100 ms with twenty requests, at ${node.board.mcu.clkSys / 1e6} MHz)`);
}
