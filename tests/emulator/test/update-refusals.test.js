'use strict';
// A node refuses a header that is not its key's, names another board or image, the slot it runs
// from, or an image no newer than its own, before it erases or writes anything; and it answers
// "1" afterwards as before.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { OrvaneNode } = require('../lib/node');
const { UpdateRemote } = require('../lib/update-remote');
const { REASON, readUpdateFile } = require('../lib/update-frames');
const { firmwareDir } = require('../lib/profiles');
const {
  SLOT_A, SLOT_B, updateEntries, entryFor, running, answersOne,
} = require('../lib/update-bench');

// The baseline tree's images signed anew by its own signing tool and key, with other facts.
function signedWith({ version = '0.2.0', board = 'pico_w', image = 'Orvane' }) {
  const tree = path.join(firmwareDir(), '..');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-update-'));
  const out = path.join(dir, 'signed.update');
  execFileSync(path.join(tree, 'host-tools', 'orvane-image-sign'), [
    'update', '--key', path.join(tree, 'image-signing-key'), '--version', version, '--board', board,
    '--image', image, '--flash-kib', '2048', '--slot-a', path.join(firmwareDir(), 'Orvane.image'),
    '--slot-b', path.join(firmwareDir(), 'Orvane-slot-b.image'), '-o', out,
  ]);
  const entries = readUpdateFile(fs.readFileSync(out));
  fs.rmSync(dir, { recursive: true });
  return entries;
}

const flipped = (header, at) => {
  const copy = Buffer.from(header);
  copy[at] ^= 0x01;
  return copy;
};

test('headers the node must not act on are refused before anything is erased', () => {
  const newerB = entryFor(updateEntries('newer'), SLOT_B);
  const cases = [
    { what: 'a flipped version bit', header: flipped(newerB.header, 12), reason: REASON.BAD_SIGNATURE },
    { what: 'a flipped image hash bit', header: flipped(newerB.header, 60), reason: REASON.BAD_SIGNATURE },
    { what: 'a shorter image size', header: (() => {
      const h = Buffer.from(newerB.header);
      h.writeUInt32LE(newerB.fields.imageSize - 256, 20);
      return h;
    })(), reason: REASON.BAD_SIGNATURE },
    { what: 'a flipped signature bit', header: flipped(newerB.header, 100), reason: REASON.BAD_SIGNATURE },
    { what: 'another build tree\'s key', header: entryFor(updateEntries('otherKey'), SLOT_B).header,
      reason: REASON.BAD_SIGNATURE },
    { what: 'another board', header: entryFor(signedWith({ board: 'pico' }), SLOT_B).header,
      reason: REASON.OTHER_BOARD },
    { what: 'another image', header: entryFor(updateEntries('baseline', 'Orvane_I2C1'), SLOT_B).header,
      reason: REASON.OTHER_IMAGE },
    { what: 'the slot it runs from', header: entryFor(updateEntries('newer'), SLOT_A).header,
      reason: REASON.WRONG_SLOT },
    { what: 'an older version', header: entryFor(signedWith({ version: '0.0.9' }), SLOT_B).header,
      reason: REASON.NOT_NEWER },
    { what: 'the running version', header: entryFor(updateEntries('baseline'), SLOT_B).header,
      reason: REASON.NOT_NEWER },
  ];
  const node = new OrvaneNode('Orvane').start();
  const { board } = node;
  const before = board.flash.journal.entries.length;
  const outputs = node.outputs();
  const remote = new UpdateRemote(node);
  const hello = remote.hello();
  assert.equal(hello.name, 'HELLO_REPLY');
  assert.equal(hello.freeSlotOffset, SLOT_B);
  for (const { what, header, reason } of cases) {
    const reply = remote.header(header);
    assert.deepEqual([reply.name, reply.reason], ['REFUSED', reason], what);
    // Nothing accepted, so data is refused too, and still nothing is written.
    const data = remote.data(0, newerB.image.subarray(0, 256));
    assert.deepEqual([data.name, data.reason], ['REFUSED', REASON.NO_HEADER_ACCEPTED], `${what}: DATA`);
  }
  assert.equal(remote.leave().name, 'LEFT');
  assert.deepEqual(board.flash.journal.entries.slice(before), [], 'no erase, no program');
  assert.deepEqual(node.outputs(), outputs, 'outputs kept');
  answersOne(node);
  assert.equal(running(board).build, 'baseline slot A');
});
