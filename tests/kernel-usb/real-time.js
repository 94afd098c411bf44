'use strict';
// Runs an emulated board in step with the wall clock, so that a peer outside this process (the
// guest's kernel, with its 5 s per control transfer) sees a device that answers in real time.
// The board runs in short slices between which Node serves its sockets; emulated time never
// runs ahead of the wall clock unless a test runs the board itself for a moment.
//
// What it records is the margin: in each second of wall time, the share of it the emulator
// needed to keep up, and the furthest emulated time ever fell behind.

const SLICE_WALL_NANOS = 4e6;
const STEP_NANOS = 200e3;
const WINDOW_WALL_NANOS = 1e9;

function wallNanos() {
  return Number(process.hrtime.bigint());
}

class RealTimeRunner {
  constructor(board) {
    this.board = board;
    this.waiters = [];
    this.running = false;
    this.failure = null;
    this.onFail = null; // (error) when the board faults or a peer breaks the protocol
    this.maxLagNanos = 0;
    this.maxLagAtNanos = 0;
    this.busyNanos = 0;
    // Per second of wall time: the share of it spent emulating, the emulated time it covered,
    // and how far behind it fell.
    this.windows = [];
    this.window = { start: 0, emulatedStart: 0, busy: 0, lag: 0 };
  }

  start() {
    this.wallStart = wallNanos();
    this.emulatedStart = this.board.nanos;
    this.window.start = this.wallStart;
    this.window.emulatedStart = this.board.nanos;
    this.running = true;
    this.turn();
  }

  stop() {
    this.running = false;
  }

  get elapsedWallNanos() {
    return wallNanos() - this.wallStart;
  }

  turn() {
    if (!this.running) return;
    const sliceStart = wallNanos();
    const target = this.emulatedStart + (sliceStart - this.wallStart);
    try {
      while (this.board.nanos < target && wallNanos() - sliceStart < SLICE_WALL_NANOS) {
        this.board.runFor(Math.min(target - this.board.nanos, STEP_NANOS));
        this.checkWaiters();
      }
      this.checkWaiters();
    } catch (error) {
      this.fail(error);
      return;
    }
    const now = wallNanos();
    const lag = Math.max(0, this.emulatedStart + (now - this.wallStart) - this.board.nanos);
    this.busyNanos += now - sliceStart;
    this.account(now, now - sliceStart, lag);
    if (this.board.nanos >= target) setTimeout(() => this.turn(), 1);
    else setImmediate(() => this.turn());
  }

  account(now, busy, lag) {
    if (lag > this.maxLagNanos) {
      this.maxLagNanos = lag;
      this.maxLagAtNanos = this.board.nanos;
    }
    this.window.busy += busy;
    this.window.lag = Math.max(this.window.lag, lag);
    if (now - this.window.start >= WINDOW_WALL_NANOS) {
      const wall = now - this.window.start;
      this.windows.push({
        busyShare: this.window.busy / wall, lagNanos: this.window.lag,
        speed: (this.board.nanos - this.window.emulatedStart) / wall,
      });
      this.window = { start: now, emulatedStart: this.board.nanos, busy: 0, lag: 0 };
    }
  }

  fail(error) {
    this.failure = error;
    this.running = false;
    for (const waiter of this.waiters.splice(0)) waiter.reject(error);
    this.onFail?.(error);
  }

  checkWaiters() {
    for (const waiter of [...this.waiters]) {
      let done = false;
      try {
        done = waiter.condition();
      } catch (error) {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        waiter.reject(error);
        continue;
      }
      if (done) {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        waiter.resolve();
      } else if (this.board.nanos >= waiter.deadline) {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        waiter.reject(new Error(`${waiter.what} not reached within ` +
          `${(waiter.timeoutNanos / 1e9).toFixed(1)} s of emulated time`));
      }
    }
  }

  // Resolves once `condition()` holds, checked as the board runs; rejects after `timeoutNanos`
  // of emulated time (which keeps pace with the wall clock) or when the board faults.
  until(condition, { timeoutNanos = 10e9, what = 'condition' } = {}) {
    if (this.failure) return Promise.reject(this.failure);
    return new Promise((resolve, reject) => {
      this.waiters.push({
        condition, resolve, reject, what, timeoutNanos, deadline: this.board.nanos + timeoutNanos,
      });
    });
  }

  // Emulated time for `nanos`, in step with the wall clock.
  wait(nanos) {
    const end = this.board.nanos + nanos;
    return this.until(() => this.board.nanos >= end, { timeoutNanos: nanos + 1e9, what: 'a wait' });
  }

  // The margin as measured: the worst second's share of the wall clock the emulator needed,
  // the least emulated time any second of wall time covered, and how far behind the wall
  // clock it ever fell.
  margin() {
    const worst = this.windows.reduce((a, w) => (w.busyShare > a.busyShare ? w : a),
      { busyShare: 0, lagNanos: 0 });
    const slowest = this.windows.reduce((a, w) => Math.min(a, w.speed), Infinity);
    return {
      worstBusyShare: worst.busyShare, slowestSpeed: slowest, maxLagNanos: this.maxLagNanos,
      maxLagAtNanos: this.maxLagAtNanos,
      meanBusyShare: this.busyNanos / Math.max(1, this.elapsedWallNanos),
      seconds: this.windows.length,
    };
  }
}

module.exports = { RealTimeRunner };
