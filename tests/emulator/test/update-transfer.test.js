'use strict';
// A whole update over the emulated module at 115200 baud, with the link dropped halfway: the
// node resumes from the bytes it holds, writes each sector once, keeps its outputs and its
// watchdog fed, and after START the newer image starts on trial from the other slot, confirms
// itself and answers "1".
//
// The same run is then swept for power cuts: a fresh bench is powered up on the flash as a
// cut during an operation, or just after it, would have left it, and must enter the slot the
// boot rules name, holding its authentic build byte for byte, drive its outputs as at an
// ordinary start, and answer "1". Swept: every write of the switch and of the first start
// (the slots' first sectors: the erase, header, trial and confirm pages) with every cut
// variant; every other erase, and the first, the last and every 13th data page, with the
// default variant; a flash image the same as one already booted is not booted again.

const { before, test } = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode } = require('../lib/node');
const { CUT_VARIANTS } = require('../lib/flash-journal');
const { UpdateRemote } = require('../lib/update-remote');
const {
  SLOT_A, SLOT_B, IMAGE_OFFSET, PAGE, SECTOR, TRIAL_PAGE, CONFIRM_PAGE, updateEntries, entryFor, running, answersOne,
  journalCounts,
} = require('../lib/update-bench');
const {
  slotBuild, sweepPlan, describe, bootAfterPowerCut, flashHash,
} = require('../lib/power-cut-sweep');

const VERSION_0_2_0 = 0x000200;
// Data programs swept: the first, the last and every 13th (13 shares no factor with the 16
// pages of a sector, so the cuts fall on every position within one).
const EVERY_NTH_DATA_PROGRAM = 13;

// The run: an update dropped halfway and resumed, START, the restart into the new image and
// its first "1". What the assertions need is kept as it was at each step.
let run;

before(() => {
  // Typical flash times: the maximum ones are the watchdog test's; these keep the run short.
  const node = new OrvaneNode('Orvane', { board: { flash: { timing: 'typical' } } }).start();
  const { board, link } = node;
  node.send('2');
  const outputsBefore = node.outputs();
  const before = board.flash.journal.entries.length;
  const entry = entryFor(updateEntries('newer'), SLOT_B);
  const size = entry.fields.imageSize;
  const half = Math.floor(size / 2 / PAGE) * PAGE;

  const remote = new UpdateRemote(node);
  const hello = remote.hello();
  const accept = remote.header(entry.header);
  remote.sendData(entry.image, { until: half });

  // The remote goes; the node leaves update mode, holding what it has.
  link.setConnected(false);
  board.runFor(50e6);
  link.setConnected(true);
  board.runFor(50e6);
  const again = new UpdateRemote(node);
  const resumed = again.hello();
  const resumedAccept = again.header(entry.header);
  again.sendData(entry.image, { from: half });
  const finish = again.finish();
  const outputsDuring = node.outputs();
  const restartsDuring = [...board.chipResets];
  const written = board.flash.journal.entries.slice(before);
  const countsBeforeStart = journalCounts(board, before);

  const start = again.start();
  board.runUntil(() => board.chipResets.length > 0, { timeoutNanos: 100e6, what: 'the restart' });
  answersOne(node);
  const now = running(board);
  const after = new UpdateRemote(node).hello();
  run = {
    node, entry, size, half, outputsBefore, outputsDuring, restartsDuring, written,
    countsBeforeStart, countsAfterStart: journalCounts(board, before),
    hello, accept, resumed, resumedAccept, finish, start, now, after,
  };
});

test('an update dropped halfway resumes, starts the newer image on trial, which confirms itself', () => {
  const { entry, size, half, written } = run;
  assert.equal(run.outputsBefore[0], true, 'output 1 switched on before the update');
  assert.deepEqual([run.hello.runningSlotOffset, run.hello.freeSlotOffset, run.hello.heldBytes],
    [SLOT_A, SLOT_B, 0]);
  assert.equal(run.accept.nextOffset, 0);
  assert.equal(run.resumed.heldBytes, half, 'held bytes reported');
  assert.ok(run.resumed.heldImageHash.equals(entry.fields.imageHash), 'held header named');
  assert.equal(run.resumedAccept.nextOffset, half, 'accepted where it left off');
  assert.equal(run.finish.name, 'DONE');

  assert.deepEqual(run.outputsDuring, run.outputsBefore, 'outputs kept during the transfer');
  assert.deepEqual(run.restartsDuring, [], 'no restart: the watchdog was fed');
  // Each sector of the slot the image reaches erased once (the header's first), each page
  // programmed once, the header page last.
  const erases = Math.ceil((IMAGE_OFFSET + size) / SECTOR);
  assert.deepEqual(run.countsBeforeStart, { erases, programs: Math.ceil(size / PAGE) + 1 });
  assert.equal(written.at(-1).address, SLOT_B, 'the header page programmed last');
  assert.equal(written[0].kind, 'sector-erase');
  assert.equal(written[0].address, SLOT_B, 'the header sector erased first');

  assert.equal(run.start.name, 'STARTING');
  assert.equal(run.now.build, 'newer slot B');
  assert.deepEqual([run.now.state.tried, run.now.state.confirmed, run.now.state.installSequence],
    [true, true, 2]);
  // Trial and confirm pages: two more programs, nothing erased.
  assert.deepEqual(run.countsAfterStart, { erases, programs: Math.ceil(size / PAGE) + 3 });
  assert.deepEqual([run.after.runningVersion, run.after.runningSlotOffset, run.after.freeSlotOffset],
    [VERSION_0_2_0, SLOT_B, SLOT_A]);
});

test('a power cut at any step of the update and of the switch leaves a node that starts an authentic image', async (t) => {
  const { journal } = run.node.board.flash;
  const builds = [slotBuild('baseline', SLOT_A), slotBuild('newer', SLOT_B)];
  assert.ok(builds[1].bytes.equals(run.entry.image), 'the .image file is what the update sent');
  const plan = new Map(sweepPlan(journal.entries, { everyNth: EVERY_NTH_DATA_PROGRAM })
    .map((p) => [p.entry.index, p]));
  const everyVariant = [...plan.values()].filter((p) => p.variants.length === CUT_VARIANTS.length)
    .map((p) => [p.entry.kind, p.entry.address]);
  assert.deepEqual(everyVariant, [
    ['page-program', SLOT_A + TRIAL_PAGE], ['sector-erase', SLOT_B], ['page-program', SLOT_B],
    ['page-program', SLOT_B + TRIAL_PAGE], ['page-program', SLOT_B + CONFIRM_PAGE],
  ], 'every write of the switch and the first start swept with every variant');

  // An ordinary start, from the flash as it was before the run wrote anything: what every
  // start's outputs are held to.
  const booted = new Map();
  const ordinary = journal.imageBefore(0);
  const { edges: reference } = bootAfterPowerCut(ordinary, builds);
  booted.set(flashHash(ordinary), 'the flash before the run');

  const duplicates = [];
  const entered = new Map();
  for (const { entry, cutDuring, after } of journal.operations()) {
    const chosen = plan.get(entry.index);
    if (!chosen) continue;
    const cases = [
      ...chosen.variants.map((variant) => [`cut during ${describe(entry)}, ${variant}`, () => cutDuring(variant)]),
      [`power lost just after ${describe(entry)}`, after],
    ];
    for (const [name, image] of cases) {
      const flash = image();
      const hash = flashHash(flash);
      if (booted.has(hash)) {
        duplicates.push(`${name} = ${booted.get(hash)}`);
        continue;
      }
      booted.set(hash, name);
      await t.test(name, () => {
        const { build, firstOne } = bootAfterPowerCut(flash, builds, { reference });
        const tally = entered.get(build) ?? { starts: 0, slowestFirstOne: 0 };
        entered.set(build, { starts: tally.starts + 1, slowestFirstOne: Math.max(tally.slowestFirstOne, firstOne) });
      });
    }
  }
  for (const [build, { starts, slowestFirstOne }] of entered) {
    t.diagnostic(`${build} started ${starts} times, first "1" at most ${(slowestFirstOne / 1e6).toFixed(1)} ms after power-up`);
  }
  t.diagnostic(`${booted.size} flash images booted; ${duplicates.length} the same as one booted: ` +
    duplicates.join('; '));
});
