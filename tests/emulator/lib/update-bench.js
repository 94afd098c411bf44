'use strict';
// What the update tests share: the images of the trees the emulator stage builds for them,
// what the flash says about each slot (read as the boot stage reads it), which known build a
// board is running, and a node brought back to "1" after a restart.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { firmwareDir, secondPinFirmwareDir } = require('./profiles');
const { readUpdateFile, parseImageHeader, crc32 } = require('./update-frames');
const { forLayout, DEFAULT_AIR_RECORD } = require('./expected-records');

const XIP_BASE = 0x10000000;
const SLOT_A = 0x10000;
const SLOT_B = 0x100000;
const SLOT_SIZE = 0xf0000;
const IMAGE_OFFSET = 0x1000;
const PAGE = 256;
const SECTOR = 4096;
const TRIAL_PAGE = 0x100;
const CONFIRM_PAGE = 0x200;
const UART_INT_RX = 1 << 4;

function treeDir(variable) {
  const dir = process.env[variable];
  if (!dir) throw new Error(`${variable} names no folder: the emulator stage builds it`);
  return dir;
}

// The trees: the board's own (the baseline a board runs), a newer image and a newer one that
// never confirms itself (both signed with the baseline's key), and the second-PIN tree, which
// drew a key of its own.
const TREES = {
  baseline: () => firmwareDir(),
  newer: () => treeDir('ORVANE_NEWER_FIRMWARE_DIR'),
  neverConfirms: () => treeDir('ORVANE_NEVER_CONFIRMS_FIRMWARE_DIR'),
  otherKey: () => secondPinFirmwareDir(),
};

function updateEntries(tree, image = 'Orvane') {
  return readUpdateFile(fs.readFileSync(path.join(TREES[tree](), `${image}.update`)));
}

function entryFor(entries, slotOffset) {
  const entry = entries.find((e) => e.fields.slotOffset === slotOffset);
  if (!entry) throw new Error(`no entry for slot 0x${slotOffset.toString(16)}`);
  return entry;
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest();

// Every build a board may hold, by the SHA-256 of its image bytes: "<tree> slot A|B".
function knownBuilds() {
  const known = new Map();
  for (const tree of ['baseline', 'newer', 'neverConfirms']) {
    for (const entry of updateEntries(tree)) {
      const slot = entry.fields.slotOffset === SLOT_A ? 'A' : 'B';
      known.set(sha256(entry.image).toString('hex'), `${tree} slot ${slot}`);
    }
  }
  return known;
}

// A slot as the boot stage judges it (docs/firmware-update.md), from raw flash bytes.
function slotState(flash, slot) {
  const page = Buffer.from(flash.subarray(slot, slot + PAGE));
  const fields = parseImageHeader(page.subarray(0, 152));
  const installSequence = page.readUInt32LE(152);
  const recordOk = page.readUInt32LE(156) === crc32(page.subarray(0, 156));
  const sizeOk = fields.imageSize >= 1 && fields.imageSize <= SLOT_SIZE - IMAGE_OFFSET;
  const image = sizeOk ? flash.subarray(slot + IMAGE_OFFSET, slot + IMAGE_OFFSET + fields.imageSize) : null;
  const hash = image ? sha256(image) : null;
  const whole = fields.magic === 'ORVIMAGE' && fields.format === 1 && fields.slotOffset === slot &&
    recordOk && sizeOk && hash.equals(fields.imageHash);
  const trial = flash.subarray(slot + TRIAL_PAGE, slot + TRIAL_PAGE + PAGE);
  const confirm = Buffer.from(flash.subarray(slot + CONFIRM_PAGE, slot + CONFIRM_PAGE + 16));
  const expectedConfirm = Buffer.alloc(16);
  expectedConfirm.write('ORVOKAY1', 0, 'latin1');
  fields.imageHash.copy(expectedConfirm, 8, 0, 4);
  expectedConfirm.writeUInt32LE(crc32(expectedConfirm.subarray(0, 12)), 12);
  return {
    whole, installSequence, version: fields.version, hash: whole ? hash.toString('hex') : null,
    tried: trial.some((b) => b !== 0xff), confirmed: whole && confirm.equals(expectedConfirm),
  };
}

// Which slot the core runs from (its vector table's), and what build that slot holds.
function running(board, known = knownBuilds()) {
  const vtor = board.mcu.core.VTOR;
  const slot = vtor - XIP_BASE - IMAGE_OFFSET;
  if (slot !== SLOT_A && slot !== SLOT_B) return { slot: null, build: null, vtor };
  const state = slotState(board.mcu.flash, slot);
  return { slot, state, build: state.hash ? known.get(state.hash) ?? null : null };
}

// Waits until the image listens on its link again after a restart, then asks "1" and checks
// a record comes back. Returns the emulated time of the record's first byte.
function answersOne(node, timeoutNanos = 3e9) {
  const { board, link } = node;
  board.runUntil(() => link.uart.enabled && link.uart.rxEnabled &&
    (link.uart.interruptMask & UART_INT_RX) && !node.moduleSetupRunning() && link.connected, {
    timeoutNanos, what: 'the image listening on its link',
  });
  const { length } = forLayout(DEFAULT_AIR_RECORD, node.profile);
  const from = link.sent.length;
  const reply = node.request(length, 200e6);
  if (!/^[ 0-9.,]+$/.test(reply)) throw new Error(`"1" answered with ${JSON.stringify(reply)}`);
  return link.sent[from].nanos;
}

// The journal's operations from `from` on, counted by kind.
function journalCounts(board, from = 0) {
  const entries = board.flash.journal.entries.slice(from);
  return {
    erases: entries.filter((e) => e.kind !== 'page-program').length,
    programs: entries.filter((e) => e.kind === 'page-program').length,
  };
}

module.exports = {
  SLOT_A, SLOT_B, IMAGE_OFFSET, PAGE, SECTOR, TRIAL_PAGE, CONFIRM_PAGE, TREES,
  updateEntries, entryFor, knownBuilds, slotState, running, answersOne, journalCounts, sha256,
};
