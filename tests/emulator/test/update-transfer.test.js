'use strict';
// A whole update over the emulated module at 115200 baud, with the link dropped halfway: the
// node resumes from the bytes it holds, writes each sector once, keeps its outputs and its
// watchdog fed, and after START the newer image starts on trial from the other slot, confirms
// itself and answers "1".

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode } = require('../lib/node');
const { UpdateRemote } = require('../lib/update-remote');
const {
  SLOT_A, SLOT_B, IMAGE_OFFSET, PAGE, SECTOR, updateEntries, entryFor, running, answersOne,
  journalCounts,
} = require('../lib/update-bench');

const VERSION_0_2_0 = 0x000200;

test('an update dropped halfway resumes, starts the newer image on trial, which confirms itself', () => {
  // Typical flash times: the maximum ones are the watchdog test's; these keep the run short.
  const node = new OrvaneNode('Orvane', { board: { flash: { timing: 'typical' } } }).start();
  const { board, link } = node;
  node.send('2');
  const outputs = node.outputs();
  assert.equal(outputs[0], true, 'output 1 switched on before the update');
  const before = board.flash.journal.entries.length;
  const entries = updateEntries('newer');
  const entry = entryFor(entries, SLOT_B);
  const size = entry.fields.imageSize;
  const half = Math.floor(size / 2 / PAGE) * PAGE;

  const remote = new UpdateRemote(node);
  const hello = remote.hello();
  assert.deepEqual([hello.runningSlotOffset, hello.freeSlotOffset, hello.heldBytes],
    [SLOT_A, SLOT_B, 0]);
  assert.equal(remote.header(entry.header).nextOffset, 0);
  remote.sendData(entry.image, { until: half });

  // The remote goes; the node leaves update mode, holding what it has.
  link.setConnected(false);
  board.runFor(50e6);
  link.setConnected(true);
  board.runFor(50e6);
  const again = new UpdateRemote(node);
  const resumed = again.hello();
  assert.equal(resumed.heldBytes, half, 'held bytes reported');
  assert.ok(resumed.heldImageHash.equals(entry.fields.imageHash), 'held header named');
  assert.equal(again.header(entry.header).nextOffset, half, 'accepted where it left off');
  again.sendData(entry.image, { from: half });
  assert.equal(again.finish().name, 'DONE');

  assert.deepEqual(node.outputs(), outputs, 'outputs kept during the transfer');
  assert.deepEqual(board.chipResets, [], 'no restart: the watchdog was fed');
  // Each sector of the slot the image reaches erased once (the header's first), each page
  // programmed once, the header page last.
  const written = board.flash.journal.entries.slice(before);
  assert.deepEqual(journalCounts(board, before), {
    erases: Math.ceil((IMAGE_OFFSET + size) / SECTOR), programs: Math.ceil(size / PAGE) + 1,
  });
  assert.equal(written.at(-1).address, SLOT_B, 'the header page programmed last');
  assert.equal(written[0].kind, 'sector-erase');
  assert.equal(written[0].address, SLOT_B, 'the header sector erased first');

  assert.equal(again.start().name, 'STARTING');
  board.runUntil(() => board.chipResets.length > 0, { timeoutNanos: 100e6, what: 'the restart' });
  answersOne(node);
  const now = running(board);
  assert.equal(now.build, 'newer slot B');
  assert.deepEqual([now.state.tried, now.state.confirmed, now.state.installSequence], [true, true, 2]);
  // Trial and confirm pages: two more programs, nothing erased.
  assert.deepEqual(journalCounts(board, before), {
    erases: Math.ceil((IMAGE_OFFSET + size) / SECTOR), programs: Math.ceil(size / PAGE) + 3,
  });
  const after = new UpdateRemote(node).hello();
  assert.deepEqual([after.runningVersion, after.runningSlotOffset, after.freeSlotOffset],
    [VERSION_0_2_0, SLOT_B, SLOT_A]);
});
