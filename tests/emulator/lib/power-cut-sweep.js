'use strict';
// Power cut at any step of an update: which flash operations of a recorded run are swept and
// with which cut variants, what a boot stage must start from a given flash (the slot choice of
// docs/firmware-update.md, worked out here on its own), and a fresh bench powered up on such a
// flash, run until its first "1" is answered.

const fs = require('node:fs');
const path = require('node:path');
const assert = require('node:assert/strict');
const { OrvaneNode } = require('./node');
const { CUT_VARIANTS } = require('./flash-journal');
const { SLOT_A, SLOT_B, IMAGE_OFFSET, SECTOR, TREES, slotState, answersOne, sha256 } =
  require('./update-bench');

const XIP_BASE = 0x10000000;
// The boot stage hashes at most both slots before it hands over: well under this.
const HANDOVER_TIMEOUT_NANOS = 1e9;
// From power-up, the node gives a module that misbehaves up to 10 s before it goes on without.
const START_TIMEOUT_NANOS = 11e9;
const SLOTS = [SLOT_A, SLOT_B];
const DEFAULT_VARIANT = 'pseudo-random';

// A build as the tree wrote it: the image bytes linked for its slot (`.image`) and its ELF.
function slotBuild(tree, slot, image = 'Orvane') {
  const base = path.join(TREES[tree](), slot === SLOT_A ? image : `${image}-slot-b`);
  return {
    name: `${tree} slot ${slot === SLOT_A ? 'A' : 'B'}`, slot,
    bytes: fs.readFileSync(`${base}.image`), elfPath: `${base}.elf`,
  };
}

// The slot a boot stage must enter for this flash, or null (USB boot): of the whole slots
// that are confirmed or not yet tried, the highest install sequence; if every whole slot is
// tried and unconfirmed, the highest of them anyway.
function expectedSlot(flash) {
  const whole = SLOTS.map((slot) => ({ slot, ...slotState(flash, slot) })).filter((s) => s.whole);
  const startable = whole.filter((s) => s.confirmed || !s.tried);
  const pool = startable.length > 0 ? startable : whole;
  if (pool.length === 0) return null;
  return pool.reduce((best, s) => (s.installSequence > best.installSequence ? s : best)).slot;
}

// The first sector of a slot holds its header, trial and confirm pages: the switch itself.
function inFirstSector(entry) {
  return SLOTS.some((slot) => entry.address >= slot && entry.address < slot + SECTOR);
}

// What the sweep boots for each operation of a journal: every operation in a slot's first
// sector (its erase, the header, trial and confirm pages) cut with every variant; every
// other erase, the first and last data program and every `everyNth` between them cut with
// the default variant; each of those also just after it completed. `everyNth` should not
// divide the pages of a sector, so the spread lands on every position within one.
function sweepPlan(entries, { everyNth }) {
  const programs = entries.filter((e) => e.kind === 'page-program' && !inFirstSector(e));
  const spread = new Set(programs.filter((_, i) => i % everyNth === 0).map((e) => e.index));
  if (programs.length > 0) spread.add(programs.at(-1).index);
  return entries.flatMap((entry) => {
    if (inFirstSector(entry)) return [{ entry, variants: CUT_VARIANTS }];
    if (entry.kind !== 'page-program') return [{ entry, variants: [DEFAULT_VARIANT] }];
    if (spread.has(entry.index)) return [{ entry, variants: [DEFAULT_VARIANT] }];
    return [];
  });
}

function describe(entry) {
  const slot = entry.address >= SLOT_B ? SLOT_B : SLOT_A;
  const at = entry.address - slot;
  const page = { 0: 'header page', 0x100: 'trial page', 0x200: 'confirm page' }[at];
  const what = entry.kind === 'page-program'
    ? (page ?? `data page +0x${(at - IMAGE_OFFSET).toString(16)}`)
    : `${entry.kind} +0x${at.toString(16)}`;
  return `operation ${entry.index} (slot ${slot === SLOT_A ? 'A' : 'B'} ${what})`;
}

// Powers a fresh bench up on `flash` (as after a power cut: module and sensor too; the flash
// part at its maximum times, as the trial page programmed on the way takes longest) and runs
// it until its first "1" is answered. The slot entered must be the one `expectedSlot` names,
// hold that slot's authentic build byte for byte, and the start must drive the outputs as
// `reference` (the edges of an ordinary start) does; the boot may program only the entered
// slot's trial and confirm pages. Returns what it saw, and the node, still running.
function bootAfterPowerCut(flash, builds, { reference = null } = {}) {
  const expected = expectedSlot(flash);
  assert.notEqual(expected, null, 'the flash holds a whole slot (no case here may need USB boot)');
  const build = builds.find((b) => b.slot === expected);
  const node = new OrvaneNode('Orvane', {
    image: build.elfPath, board: { flashImage: flash }, // the flash's maximum times: the strictest
  });
  const { board } = node;
  const slotEntered = () => SLOTS.find((s) => board.mcu.core.VTOR === XIP_BASE + s + IMAGE_OFFSET);
  board.runUntil(() => board.haltedInUsbBoot || slotEntered() !== undefined, {
    timeoutNanos: HANDOVER_TIMEOUT_NANOS, what: 'the boot stage entering a slot',
  });
  assert.equal(board.bootRom.usbBoot, null, 'not in USB boot');
  const slot = slotEntered();
  assert.equal(slot, expected, `entered slot 0x${slot.toString(16)}`);
  const firstOne = answersOne(node, START_TIMEOUT_NANOS);
  assert.equal(slotEntered(), slot, 'still running from the slot entered');
  assert.deepEqual(board.chipResets, [], 'started once, no restart on the way');
  const held = board.mcu.flash.subarray(slot + IMAGE_OFFSET, slot + IMAGE_OFFSET + build.bytes.length);
  assert.ok(Buffer.from(held).equals(build.bytes), `slot holds ${build.name} byte for byte`);
  const state = slotState(board.mcu.flash, slot);
  assert.ok(state.whole && state.tried, 'the slot entered is whole and marked tried');
  const allowed = [slot + 0x100, slot + 0x200];
  for (const e of board.flash.journal.entries) {
    assert.ok(e.kind === 'page-program' && allowed.includes(e.address),
      `the start wrote only the entered slot's trial or confirm page, not ${e.kind} at 0x${e.address.toString(16)}`);
  }
  const edges = node.outputEdges();
  assert.deepEqual(node.outputs(), node.profile.outputPins.map(() => false), 'outputs driven low');
  if (reference) assert.deepEqual(edges, reference, 'outputs come up as at an ordinary start');
  return { node, slot, build: build.name, edges, firstOne };
}

const flashHash = (image) => sha256(image).toString('hex');

module.exports = { slotBuild, expectedSlot, sweepPlan, describe, bootAfterPowerCut, flashHash };
