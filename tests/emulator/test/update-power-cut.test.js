'use strict';
// Power lost for real in the middle of an update: the cut lands while the flash programs a
// page of the new image or its header page. Powered up again, the node starts its old image
// as at any start, holds nothing of the abandoned transfer, and takes a new one from scratch.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode } = require('../lib/node');
const { UpdateRemote } = require('../lib/update-remote');
const { TYPE, encodeFrame, dataPayload } = require('../lib/update-frames');
const {
  SLOT_A, SLOT_B, IMAGE_OFFSET, PAGE, SECTOR, updateEntries, entryFor, running, answersOne,
} = require('../lib/update-bench');
const { slotBuild, bootAfterPowerCut } = require('../lib/power-cut-sweep');

// The journal index of each write of an update that starts at journal index `from`: the
// header's sector is erased first, then each sector as the data reaches it, each page once,
// and the header page last.
const dataPageOperation = (from, offset) => from + 1 + (Math.floor(offset / SECTOR) + 1) + offset / PAGE;
const headerPageOperation = (from, size) =>
  from + Math.ceil((IMAGE_OFFSET + size) / SECTOR) + Math.ceil(size / PAGE);

// Where each cut lands. `send` plays the updater up to the request whose flash write the cut
// lands in, then sends that one: its reply never comes.
const CUTS = [
  {
    what: 'a DATA page halfway through the image', variant: 'pseudo-random',
    operation: (from, size) => dataPageOperation(from, halfway(size)),
    address: (size) => SLOT_B + IMAGE_OFFSET + halfway(size),
    send(remote, entry) {
      const offset = halfway(entry.image.length);
      remote.sendData(entry.image, { until: offset });
      remote.link.send(encodeFrame(TYPE.DATA, 0x5a, dataPayload(offset, entry.image.subarray(offset, offset + PAGE))));
    },
  },
  {
    // Half of the header written: its magic and fields in place, the install record not.
    what: 'the header page', variant: 'half-done',
    operation: headerPageOperation,
    address: () => SLOT_B,
    send(remote, entry) {
      remote.sendData(entry.image);
      remote.link.send(encodeFrame(TYPE.FINISH, 0x5a));
    },
  },
];

// A page boundary near the middle that is not a sector's first page.
function halfway(size) {
  return Math.floor(size / 2 / SECTOR) * SECTOR + 5 * PAGE;
}

for (const cut of CUTS) {
  test(`a power cut during ${cut.what} (${cut.variant}): the old image starts, and a new transfer completes`, () => {
    const node = new OrvaneNode('Orvane', { board: { flash: { timing: 'typical' } } }).start();
    const { board } = node;
    answersOne(node);
    const ordinaryStart = node.outputEdges();
    node.send('2');
    assert.equal(node.outputs()[0], true, 'output 1 switched on before the update');
    const from = board.flash.journal.entries.length;
    const entries = updateEntries('newer');
    const entry = entryFor(entries, SLOT_B);
    const operation = cut.operation(from, entry.fields.imageSize);
    board.powerCutDuring(operation, { variant: cut.variant });

    const remote = new UpdateRemote(node);
    remote.hello();
    assert.equal(remote.header(entry.header).nextOffset, 0);
    cut.send(remote, entry);
    board.runUntil(() => board.poweredOff, { timeoutNanos: 2e9, what: 'the power cut' });
    assert.deepEqual(board.powerCuts.map((c) => c.operation), [operation]);
    const cutEntry = board.flash.journal.entries[operation];
    assert.deepEqual([cutEntry.kind, cutEntry.address, cutEntry.interrupted.variant],
      ['page-program', cut.address(entry.fields.imageSize), cut.variant], 'the cut landed in the write meant');

    // Power comes back to the whole bench: a fresh one on the flash the cut left.
    const builds = [slotBuild('baseline', SLOT_A), slotBuild('newer', SLOT_B)];
    const started = bootAfterPowerCut(board.flashImage(), builds, { reference: ordinaryStart });
    assert.equal(started.build, 'baseline slot A', 'the old image starts');
    const again = started.node;

    const retry = new UpdateRemote(again);
    const { hello, accept, done, starting } = retry.update(entries);
    assert.deepEqual([hello.runningSlotOffset, hello.freeSlotOffset, hello.heldBytes],
      [SLOT_A, SLOT_B, 0], 'nothing held across the power cut');
    assert.deepEqual([accept.nextOffset, done.name, starting.name], [0, 'DONE', 'STARTING'],
      'a new transfer from scratch');
    again.board.runUntil(() => again.board.chipResets.length > 0, { timeoutNanos: 100e6, what: 'the restart' });
    answersOne(again);
    const now = running(again.board);
    assert.equal(now.build, 'newer slot B');
    assert.deepEqual([now.state.tried, now.state.confirmed, now.state.installSequence], [true, true, 2]);
  });
}
