'use strict';
// A whole transfer with the flash at its maximum times (400 ms a sector erase, 3 ms a page):
// the watchdog stays on and is fed often enough that it never restarts the chip, and the
// outputs switched on before keep their states throughout.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode } = require('../lib/node');
const { UpdateRemote } = require('../lib/update-remote');
const { SLOT_B, updateEntries, entryFor, answersOne } = require('../lib/update-bench');

const SECTOR_ERASE_MAXIMUM_NANOS = 400e6;

test('at the flash\'s maximum times the watchdog is fed through a whole transfer', () => {
  const node = new OrvaneNode('Orvane', { board: { flash: { timing: 'maximum' } } }).start();
  const { board } = node;
  node.send('2');
  node.send('4');
  const outputs = node.outputs();
  assert.deepEqual(outputs, [true, true, false]);
  const edgesFrom = board.edges.length;
  const journalFrom = board.flash.journal.entries.length;
  const entry = entryFor(updateEntries('newer'), SLOT_B);

  const remote = new UpdateRemote(node);
  assert.equal(remote.hello().name, 'HELLO_REPLY');
  assert.equal(remote.header(entry.header).name, 'ACCEPT');
  let offWhileSending = 0;
  remote.sendData(entry.image, {
    onChunk: () => {
      if (!board.watchdog.enabled) offWhileSending += 1;
      assert.deepEqual(node.outputs(), outputs, 'outputs kept while the data comes');
    },
  });
  assert.equal(remote.finish().name, 'DONE');
  assert.equal(remote.leave().name, 'LEFT');

  assert.deepEqual(board.chipResets, [], 'the watchdog never restarted the chip');
  assert.equal(offWhileSending, 0, 'the watchdog stayed on: fed, not switched off');
  assert.ok(board.watchdog.enabled);
  const erases = board.flash.journal.entries.slice(journalFrom).filter((e) => e.kind === 'sector-erase');
  assert.ok(erases.length > 1);
  for (const erase of erases) {
    assert.equal(erase.endsAt - erase.startedAt, SECTOR_ERASE_MAXIMUM_NANOS, 'each erase at its maximum');
  }
  assert.deepEqual(node.outputEdges(edgesFrom), [], 'no output touched');
  answersOne(node);
  assert.deepEqual(node.outputs(), outputs);
});
