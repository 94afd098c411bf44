'use strict';
// However an update session ends (LEAVE, 10 s without a good frame, the link dropped, garbage
// after the HELLO), the node is back in its ordinary mode as it was: outputs as they were
// switched before the session and never touched in it, "1" answered with the right record,
// every byte echoed on the USB console again, nothing erased or written without an accepted
// header, and no restart.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode } = require('../lib/node');
const { ConsoleHost } = require('../usb/console-host');
const { UpdateRemote } = require('../lib/update-remote');
const { TYPE, HELLO_PAYLOAD, encodeFrame } = require('../lib/update-frames');
const { forLayout, DEFAULT_AIR_RECORD } = require('../lib/expected-records');
const {
  SLOT_B, IMAGE_OFFSET, PAGE, updateEntries, entryFor, answersOne,
} = require('../lib/update-bench');

// Probes around the idle limit: still in update mode just before it, back just after.
const BEFORE_LIMIT_NANOS = 9.9e9;
const AFTER_LIMIT_NANOS = 10.2e9;

// The default air's record with the outputs as given (a layout without outputs has none).
function expectedRecord(profile, outputs) {
  const record = forLayout(DEFAULT_AIR_RECORD, profile);
  if (profile.layout !== 'FixedFieldsWithOutputs') return record;
  return record.replace(/(,[01]){3}$/, outputs.map((on) => `,${on ? 1 : 0}`).join(''));
}

const echoed = (text) => [...text].map((c) => `${c}\r\n`).join('');

// Bytes no updater sends: command bytes that would switch every output, a preamble cut short
// and a HELLO whose CRC is wrong (which the node answers with a refusal, not as a good frame).
function garbage() {
  const badCrc = encodeFrame(TYPE.HELLO, 9, HELLO_PAYLOAD);
  badCrc[badCrc.length - 1] ^= 0xff;
  return [
    Buffer.from('3574'), Buffer.from([0x00, 0xf0, 0x4f, 0x32, 0xff]), badCrc, Buffer.from('1\r\n'),
  ];
}

// Sends "1" just before the idle limit (not a frame: it must neither be answered nor keep the
// session alive), then runs to just past the limit; nothing may come back meanwhile.
function probeTheIdleLimit(node, helloAt) {
  const { board, link } = node;
  board.runFor(helloAt + BEFORE_LIMIT_NANOS - board.nanos);
  const from = link.sent.length;
  link.send('1');
  board.runFor(helloAt + AFTER_LIMIT_NANOS - board.nanos);
  assert.equal(link.sentText(from), '', 'a "1" inside the session is not answered, then or later');
}

const ENDS = [
  {
    end: 'LEAVE',
    run(node, remote) {
      assert.equal(remote.leave().name, 'LEFT');
    },
  },
  {
    end: '10 s without a frame',
    run(node, remote, helloAt) {
      probeTheIdleLimit(node, helloAt);
    },
  },
  {
    end: 'a HELLO, then only garbage',
    run(node, remote, helloAt) {
      const { board, link } = node;
      const bursts = garbage();
      bursts.forEach((bytes, i) => {
        board.runFor(helloAt + (i + 1) * 2e9 - board.nanos);
        const from = link.sent.length;
        link.send(bytes);
        board.runFor(50e6);
        // Only the frame with the bad CRC is answered: with a refusal, never a record.
        assert.doesNotMatch(link.sentText(from), /\d\.\d/, `burst ${i} answered with a record`);
      });
      probeTheIdleLimit(node, helloAt);
    },
  },
  {
    end: 'the link dropped, then a new connection',
    run(node) {
      const { board, link } = node;
      link.setConnected(false);
      board.runFor(50e6);
      link.setConnected(true);
      board.runFor(50e6);
    },
  },
  {
    end: 'LEAVE after a header and two chunks',
    header: true,
    run(node, remote) {
      const entry = entryFor(updateEntries('newer'), SLOT_B);
      assert.equal(remote.header(entry.header).name, 'ACCEPT');
      assert.equal(remote.sendData(entry.image, { until: 2 * PAGE }), 2 * PAGE);
      assert.equal(remote.leave().name, 'LEFT');
    },
  },
];

for (const { end, header, run } of ENDS) {
  test(`a session ended by ${end} leaves the node as it was`, () => {
    // Typical flash times: only the last case writes, and what it writes is checked by kind.
    const node = new OrvaneNode('Orvane', { board: { flash: { timing: 'typical' } } });
    const host = new ConsoleHost(node.board);
    node.start();
    host.waitOpen();
    const { board, link, profile } = node;
    node.send('2');
    node.send('6');
    const outputs = node.outputs();
    assert.deepEqual(outputs, [true, false, true], 'outputs 1 and 3 switched on before');
    host.settle();
    const consoleFrom = host.received.length;
    const edgesFrom = board.edges.length;
    const journalFrom = board.flash.journal.entries.length;

    const remote = new UpdateRemote(node);
    assert.equal(remote.hello().name, 'HELLO_REPLY');
    run(node, remote, board.nanos);

    assert.deepEqual(node.outputEdges(edgesFrom), [], 'no output touched during the session');
    assert.equal(host.text(consoleFrom), '', 'nothing of the session on the console');
    const written = board.flash.journal.entries.slice(journalFrom);
    if (header) {
      // The header's sector and the first data sector erased, two pages programmed, never
      // the header page: the slot is not whole.
      assert.deepEqual(written.map((e) => [e.kind, e.address]), [
        ['sector-erase', SLOT_B], ['sector-erase', SLOT_B + IMAGE_OFFSET],
        ['page-program', SLOT_B + IMAGE_OFFSET], ['page-program', SLOT_B + IMAGE_OFFSET + PAGE],
      ]);
    } else {
      assert.deepEqual(written, [], 'nothing erased or written without a header');
    }

    // Back in the ordinary mode: bytes echoed one per line, "1" answered with the record.
    const from = link.sent.length;
    const echoFrom = host.received.length;
    node.send('a\r');
    link.send('1');
    const record = expectedRecord(profile, outputs);
    board.runUntil(() => link.sent.length - from >= record.length, {
      timeoutNanos: 200e6, what: 'the record',
    });
    host.settle();
    board.runFor(2e6);
    assert.equal(link.sentText(from), record);
    assert.equal(host.text(echoFrom), `${echoed('a\r1')}${record}\r\n`);
    assert.deepEqual(node.outputs(), outputs, 'outputs as before the session');
    assert.deepEqual(board.chipResets, [], 'no restart');
  });
}

test('a good frame starts the 10 s again', () => {
  // A HELLO after 9.9 s is a good frame: the limit counts from it, not from the first.
  const node = new OrvaneNode('Orvane').start();
  const remote = new UpdateRemote(node);
  remote.hello();
  node.board.runFor(BEFORE_LIMIT_NANOS);
  assert.equal(remote.hello().name, 'HELLO_REPLY', 'still in update mode before the limit');
  probeTheIdleLimit(node, node.board.nanos);
  answersOne(node);
});
