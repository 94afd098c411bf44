'use strict';
// A chip restarted by its watchdog under a module that kept its power, and a remote that asks
// once, as soon as the chip can hear: what the module tests and measurements of restarts share.

const { remoteAsksOnce, answered } = require('./module-checks');

const REASON_FORCE = 2; // as a restart by the watchdog looks to the image

// Restarts the chip by its watchdog and returns the emulated time it restarted at.
function watchdogRestart(node) {
  const { board } = node;
  const restarts = board.chipResets.length;
  board.watchdog.trigger(REASON_FORCE);
  board.runUntil(() => board.chipResets.length > restarts, { timeoutNanos: 1e6, what: 'the restart' });
  return board.chipResets.at(-1).nanos;
}

// The remote connects and sends "1" once, the moment the chip's UART receives again (a chip in
// reset hears nothing, whatever its firmware). Returns the emulated time of the record's first
// byte.
function askOnceTheUartListens(node, timeoutNanos = 3e9) {
  const { board, link } = node;
  board.runUntil(() => link.uart.enabled && link.uart.rxEnabled, {
    timeoutNanos, what: 'the UART receiving again',
  });
  return answered(node, remoteAsksOnce(node), timeoutNanos);
}

module.exports = { watchdogRestart, askOnceTheUartListens };
