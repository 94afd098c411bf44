'use strict';
// The idle loop's periodic wake-up: however the alarm's firing falls against the sleep that
// waits for it, the core wakes in time and the watchdog is fed.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode } = require('../lib/node');

const WATCHDOG_TIMEOUT_NANOS = 3e9;
const TIMER_ARMED = 0x20;
const IDLE_WAKE_NANOS = 500e6;

test('an idle wake-up alarm firing anywhere around the sleep still brings the loop round', () => {
  // The loop sleeps until an interrupt; with no USB host and no Bluetooth traffic only the idle
  // wake-up ends the sleep. Each row makes that alarm fire at one point of the sleep: the core
  // must wake and poll (feeding the watchdog) within the alarm's period, and never restart.
  const points = {
    'before the ARMED read': (phase) => phase === 'reading',
    'between the read and the mask': (phase) => phase === 'read',
    'after the mask': (phase, core) => phase === 'read' && core.PM && !core.waiting,
    'during WFI': (phase, core) => phase === 'read' && core.waiting,
  };
  for (const [point, firesNow] of Object.entries(points)) {
    const node = new OrvaneNode('Orvane').start();
    const { board } = node;
    const { timer } = board;
    const core = board.mcu.core;
    board.runFor(10e6);
    const { feeds } = board.watchdog;
    let phase = 'waiting';
    let injectedAt = null;
    const inject = () => {
      timer.fire(0);
      injectedAt = board.nanos;
      phase = 'done';
    };
    const read = timer.readUint32.bind(timer);
    timer.readUint32 = (offset) => {
      if (offset === TIMER_ARMED && phase === 'waiting' && timer.alarms[0].armed) {
        phase = 'reading';
        if (firesNow(phase, core)) inject();
        const value = read(offset);
        if (phase === 'reading') phase = 'read';
        return value;
      }
      return read(offset);
    };
    // A byte from the remote wakes the loop, which then goes back to sleep with the idle
    // wake-up still armed.
    node.link.send('8');
    board.runUntil(() => {
      if (phase === 'read' && firesNow(phase, core)) inject();
      return injectedAt !== null;
    }, { timeoutNanos: 1e9, what: `the alarm fired ${point}` });
    board.runUntil(() => feeds.some((nanos) => nanos > injectedAt), {
      timeoutNanos: IDLE_WAKE_NANOS + 5e6, what: `a poll after the alarm fired ${point}`,
    });
    board.runFor(WATCHDOG_TIMEOUT_NANOS + 0.5e9);
    assert.deepEqual(board.chipResets, [], `${point}: no watchdog restart`);
    assert.match(node.request(10), /^ *[0-9.]+,[0-9.]+,/, `${point}: still answers`);
  }
});
