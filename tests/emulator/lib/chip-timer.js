'use strict';
// The watchdog block's tick generator, the timer it drives and the watchdog counter.
//
// On silicon the timer's microsecond count and the watchdog counter both step on the tick the
// watchdog block makes from clk_ref (CYCLES clk_ref cycles a tick). No tick, no time: the
// timer stands still until firmware starts the tick, and it runs at whatever rate CYCLES and
// clk_ref give. The watchdog counter decrements twice per tick (erratum RP2040-E1); reaching 0
// restarts the chip through the power-on state machine's watchdog select.

const { BasePeripheral } = require('rp2040js');

const TICK_ENABLE = 1 << 9;
const TICK_RUNNING = 1 << 10;

// The tick as a continuous count, rebased whenever its rate changes.
class TickGenerator {
  constructor(board) {
    this.board = board;
    this.listeners = [];
    this.powerOn();
    board.clockGenerators.onRefChange(() => this.rebase());
  }

  powerOn() {
    this.enable = true;
    this.cycles = 0;
    this.baseNanos = this.board.nanos;
    this.baseTicks = 0;
    this.periodNanos = Infinity;
  }

  get running() {
    return this.periodNanos !== Infinity;
  }

  ticksAt(nanos) {
    if (!this.running) return this.baseTicks;
    return this.baseTicks + (nanos - this.baseNanos) / this.periodNanos;
  }

  get ticks() {
    return this.ticksAt(this.board.nanos);
  }

  // Nanoseconds from now until the count reaches `ticks` (Infinity if it never will).
  nanosUntil(ticks) {
    if (!this.running) return Infinity;
    return Math.max(0, (ticks - this.ticks) * this.periodNanos);
  }

  rebase() {
    this.baseTicks = this.ticks;
    this.baseNanos = this.board.nanos;
    const refHz = this.board.clockGenerators.refHz;
    this.periodNanos = this.enable && this.cycles > 0 && refHz > 0
      ? (this.cycles * 1e9) / refHz : Infinity;
    for (const listener of this.listeners) listener();
  }

  get register() {
    return (this.cycles & 0x1ff) | (this.enable ? TICK_ENABLE : 0) |
      (this.running ? TICK_RUNNING : 0);
  }

  write(value) {
    this.cycles = value & 0x1ff;
    this.enable = (value & TICK_ENABLE) !== 0;
    this.rebase();
  }

  onRateChange(listener) {
    this.listeners.push(listener);
  }
}

const TIMEHW = 0x00;
const TIMELW = 0x04;
const TIMEHR = 0x08;
const TIMELR = 0x0c;
const ALARM0 = 0x10;
const ALARM3 = 0x1c;
const ARMED = 0x20;
const TIMERAWH = 0x24;
const TIMERAWL = 0x28;
const DBGPAUSE = 0x2c;
const PAUSE = 0x30;
const INTR = 0x34;
const INTE = 0x38;
const INTF = 0x3c;
const INTS = 0x40;
const ALARM_IRQS = [0, 1, 2, 3]; // TIMER_IRQ_0..3

class TickedTimer extends BasePeripheral {
  constructor(board, tick) {
    super(board.mcu, 'TIMER');
    this.board = board;
    this.tick = tick;
    this.alarms = [0, 1, 2, 3].map((index) => ({
      index, armed: false, target: 0,
      clockAlarm: board.clock.createAlarm(() => this.fire(index)),
    }));
    this.powerOn();
    tick.onRateChange(() => this.rescheduleAll());
  }

  powerOn() {
    for (const alarm of this.alarms) {
      alarm.clockAlarm.cancel();
      alarm.armed = false;
      alarm.target = 0;
    }
    this.offset = this.tick.ticks; // the count starts at 0 when the block leaves reset
    this.paused = false;
    this.pausedCount = 0;
    this.latchedHigh = 0;
    this.writeLow = 0;
    this.intRaw = 0;
    this.intEnable = 0;
    this.intForce = 0;
    this.dbgPause = 0x7;
    this.updateInterrupts();
  }

  get countFloat() {
    return this.paused ? this.pausedCount : this.tick.ticks - this.offset;
  }

  get count() {
    return Math.floor(this.countFloat);
  }

  readUint32(offset) {
    const count = this.count;
    switch (offset) {
      case TIMEHR: return this.latchedHigh;
      case TIMELR:
        this.latchedHigh = Math.floor(count / 2 ** 32) >>> 0;
        return count >>> 0;
      case TIMERAWH: return Math.floor(count / 2 ** 32) >>> 0;
      case TIMERAWL: return count >>> 0;
      case ARMED:
        return this.alarms.reduce((bits, alarm) => bits | (alarm.armed ? 1 << alarm.index : 0), 0);
      case DBGPAUSE: return this.dbgPause;
      case PAUSE: return this.paused ? 1 : 0;
      case INTR: return this.intRaw;
      case INTE: return this.intEnable;
      case INTF: return this.intForce;
      case INTS: return (this.intRaw & this.intEnable) | this.intForce;
      default:
        if (offset >= ALARM0 && offset <= ALARM3) return this.alarms[(offset - ALARM0) / 4].target;
        return super.readUint32(offset);
    }
  }

  writeUint32(offset, value) {
    value >>>= 0;
    switch (offset) {
      case TIMELW: this.writeLow = value; return;
      case TIMEHW: this.setCount(value * 2 ** 32 + this.writeLow); return;
      case ARMED:
        for (const alarm of this.alarms) {
          if (this.rawWriteValue & (1 << alarm.index)) this.disarm(alarm);
        }
        return;
      case DBGPAUSE: this.dbgPause = value & 0x6; return;
      case PAUSE: {
        const pause = (value & 1) !== 0;
        if (pause && !this.paused) this.pausedCount = this.countFloat;
        if (!pause && this.paused) this.offset = this.tick.ticks - this.pausedCount;
        this.paused = pause;
        this.rescheduleAll();
        return;
      }
      case INTR: this.intRaw &= ~this.rawWriteValue & 0xf; this.updateInterrupts(); return;
      case INTE: this.intEnable = value & 0xf; this.updateInterrupts(); return;
      case INTF: this.intForce = value & 0xf; this.updateInterrupts(); return;
      default:
        if (offset >= ALARM0 && offset <= ALARM3) {
          const alarm = this.alarms[(offset - ALARM0) / 4];
          alarm.target = value;
          alarm.armed = true;
          this.schedule(alarm);
          return;
        }
        super.writeUint32(offset, value);
    }
  }

  setCount(count) {
    if (this.paused) this.pausedCount = count;
    else this.offset = this.tick.ticks - count;
    this.rescheduleAll();
  }

  // An alarm fires when the low 32 bits of the count equal its target.
  schedule(alarm) {
    alarm.clockAlarm.cancel();
    if (!alarm.armed || this.paused) return;
    const now = this.count;
    const delta = (alarm.target - (now >>> 0)) >>> 0;
    const nanos = this.tick.nanosUntil(this.offset + now + delta);
    if (nanos !== Infinity) alarm.clockAlarm.schedule(nanos);
  }

  rescheduleAll() {
    for (const alarm of this.alarms) this.schedule(alarm);
  }

  disarm(alarm) {
    alarm.clockAlarm.cancel();
    alarm.armed = false;
  }

  fire(index) {
    const alarm = this.alarms[index];
    this.disarm(alarm);
    this.intRaw |= 1 << index;
    this.updateInterrupts();
  }

  updateInterrupts() {
    const status = (this.intRaw & this.intEnable) | this.intForce;
    ALARM_IRQS.forEach((irq, i) => this.rp2040.setInterrupt(irq, (status & (1 << i)) !== 0));
  }
}

const CTRL = 0x00;
const LOAD = 0x04;
const REASON = 0x08;
const SCRATCH0 = 0x0c;
const SCRATCH7 = 0x28;
const TICK = 0x2c;
const CTRL_ENABLE = 1 << 30;
const CTRL_TRIGGER = 1 << 31;
const CTRL_PAUSE_BITS = 0x7 << 24;
const REASON_TIMER = 1 << 0;
const REASON_FORCE = 1 << 1;
const DECREMENTS_PER_TICK = 2;

class Watchdog extends BasePeripheral {
  constructor(board, tick) {
    super(board.mcu, 'WATCHDOG');
    this.board = board;
    this.tick = tick;
    this.scratch = new Uint32Array(8);
    this.reason = 0;
    this.alarm = board.clock.createAlarm(() => this.expire());
    this.triggers = [];
    this.feeds = []; // emulated time of every LOAD write, across restarts
    this.powerOn();
    tick.onRateChange(() => this.reschedule());
  }

  // What a watchdog-caused restart clears; scratch and the reason survive it.
  powerOn() {
    this.alarm.cancel();
    this.enabled = false;
    this.pauseBits = CTRL_PAUSE_BITS;
    this.loaded = 0;
    this.loadedAtTicks = this.tick.ticks;
  }

  get counter() {
    if (!this.enabled) return this.loaded;
    const spent = Math.floor(this.tick.ticks - this.loadedAtTicks) * DECREMENTS_PER_TICK;
    return Math.max(0, this.loaded - spent);
  }

  readUint32(offset) {
    switch (offset) {
      case CTRL: return (this.enabled ? CTRL_ENABLE : 0) | this.pauseBits | this.counter;
      case REASON: return this.reason;
      case TICK: return this.tick.register;
      default:
        if (offset >= SCRATCH0 && offset <= SCRATCH7) return this.scratch[(offset - SCRATCH0) / 4];
        return super.readUint32(offset);
    }
  }

  writeUint32(offset, value) {
    value >>>= 0;
    switch (offset) {
      case CTRL: {
        const counter = this.counter;
        this.pauseBits = value & CTRL_PAUSE_BITS;
        this.enabled = (value & CTRL_ENABLE) !== 0;
        this.loaded = counter;
        this.loadedAtTicks = this.tick.ticks;
        if (value & CTRL_TRIGGER) {
          this.trigger(REASON_FORCE);
          return;
        }
        this.reschedule();
        return;
      }
      case LOAD:
        this.feeds.push(this.board.nanos);
        this.loaded = value & 0xffffff;
        this.loadedAtTicks = this.tick.ticks;
        this.reschedule();
        return;
      case REASON: return; // read-only
      case TICK: this.tick.write(value); return;
      default:
        if (offset >= SCRATCH0 && offset <= SCRATCH7) {
          this.scratch[(offset - SCRATCH0) / 4] = value;
          return;
        }
        super.writeUint32(offset, value);
    }
  }

  reschedule() {
    this.alarm.cancel();
    if (!this.enabled) return;
    // The tick that takes the counter to 0.
    const ticksLeft = Math.ceil(this.loaded / DECREMENTS_PER_TICK);
    const due = Math.floor(this.loadedAtTicks) + Math.max(ticksLeft, 1);
    const nanos = this.tick.nanosUntil(due);
    if (nanos !== Infinity) this.alarm.schedule(nanos);
  }

  expire() {
    this.trigger(REASON_TIMER);
  }

  trigger(reason) {
    this.reason = reason;
    this.triggers.push({ reason: reason === REASON_TIMER ? 'timer' : 'force',
      nanos: this.board.nanos });
    this.powerOn();
    this.board.watchdogReset();
  }
}

module.exports = { TickGenerator, TickedTimer, Watchdog };
