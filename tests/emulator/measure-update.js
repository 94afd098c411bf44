'use strict';
// Prints the update's figures in emulated time:
//   node measure-update.js [--transfer]
// - the boot stage's time: from power-up to the image's vector table taking over, and the first
//   "1" answered after a watchdog restart (module kept its power);
// - the stack the header's check (Ed25519 verify) takes, against the 8 KiB scratch stack;
// - with --transfer, a whole update at 115200 baud (typical and maximum flash times) against
//   the wire's floor (image bytes x 10 / 115200), with its erases and programs.

const { Board } = require('./lib/board');
const { OrvaneNode } = require('./lib/node');
const { UpdateRemote } = require('./lib/update-remote');
const { watchdogRestart, askOnceTheUartListens } = require('./lib/restart-checks');
const { imagePath } = require('./lib/profiles');
const { SLOT_B, updateEntries, entryFor, journalCounts } = require('./lib/update-bench');

const ms = 1e6;
const STACK_BOTTOM = 0x40000; // the scratch banks in the SRAM array
const STACK_BYTES = 8192;
const PAINT = 0xa5;

function bootStageTime() {
  const board = new Board(imagePath('Orvane', 'uf2'));
  board.runUntil(() => board.mcu.core.VTOR >= 0x10010000, { timeoutNanos: 5e9, what: 'the image' });
  return board.nanos;
}

function firstAnswerAfterWatchdog() {
  const node = new OrvaneNode('Orvane', { connected: false, board: {}, module: {} });
  node.start();
  const restartAt = watchdogRestart(node);
  return askOnceTheUartListens(node) - restartAt;
}

function verifyStack() {
  const node = new OrvaneNode('Orvane').start();
  const { sram, core } = node.board.mcu;
  const sp = core.registers[13] - 0x20000000;
  sram.fill(PAINT, STACK_BOTTOM, sp - 64);
  const remote = new UpdateRemote(node);
  remote.hello();
  const reply = remote.header(entryFor(updateEntries('newer'), SLOT_B).header);
  let lowest = STACK_BOTTOM;
  while (lowest < sp && sram[lowest] === PAINT) lowest++;
  return { reply: reply.name, used: STACK_BOTTOM + STACK_BYTES - lowest };
}

function transfer(timing) {
  const node = new OrvaneNode('Orvane', { board: { flash: { timing } } }).start();
  const before = node.board.flash.journal.entries.length;
  const from = node.board.nanos;
  const wall = Date.now();
  const remote = new UpdateRemote(node);
  const { entry } = remote.update(updateEntries('newer'));
  const took = node.board.nanos - from;
  const floor = (entry.fields.imageSize * 10 / 115200) * 1e9;
  return `${timing} flash times: ${(took / ms).toFixed(0)} ms HELLO to STARTING, wire floor ` +
    `${(floor / ms).toFixed(0)} ms (${(took / floor).toFixed(2)}x), ${entry.fields.imageSize} image bytes, ` +
    `${JSON.stringify(journalCounts(node.board, before))}; ${((Date.now() - wall) / 1000).toFixed(0)} s wall`;
}

console.log(`power-up to the image's start: ${(bootStageTime() / ms).toFixed(1)} ms`);
console.log(`first "1" answered ${(firstAnswerAfterWatchdog() / ms).toFixed(1)} ms after a watchdog restart`);
const stack = verifyStack();
console.log(`HELLO + HEADER (Ed25519 verify): ${stack.reply}, ${stack.used} of ${STACK_BYTES} stack bytes used`);
if (process.argv.includes('--transfer')) {
  for (const timing of ['typical', 'maximum']) console.log(transfer(timing));
}
