'use strict';
// Calls a function of the running image from a test, as a debugger would: the core's state is
// put aside, the function runs on a stack below the current one with its arguments in r0..r3,
// and when it returns (to an address nothing else runs) the core carries on where it was.
// Interrupts keep being taken meanwhile. For driver functions the application cannot reach.

const { spawnSync } = require('node:child_process');

// Where a called function returns to: SRAM no code runs from.
const RETURN_ADDRESS = 0x2003ff00;
// Below the interrupted code's stack: room for its red zone, then the data, then the callee's
// stack.
const STACK_GAP_BYTES = 256;
const DATA_BYTES = 128;

// The address of the first function whose demangled name starts with `prefix`.
function functionAddress(elfPath, prefix) {
  const nm = process.env.ORVANE_NM || 'arm-none-eabi-nm';
  const result = spawnSync(nm, ['-C', '--defined-only', elfPath], { encoding: 'utf8' });
  if (result.error) throw new Error(`${nm}: ${result.error.message}`);
  for (const line of result.stdout.split('\n')) {
    const match = /^([0-9a-f]+) [Tt] (.*)$/.exec(line);
    if (match && match[2].startsWith(prefix)) return parseInt(match[1], 16) & ~1;
  }
  throw new Error(`${elfPath}: no function named ${prefix}...`);
}

class FirmwareCaller {
  constructor(board) {
    this.board = board;
  }

  // Runs the function at `address` with up to four word arguments; `data` (at most 128 bytes)
  // is copied below the current stack first and its address handed to `args(dataAddress)`.
  // Returns r0.
  call(address, args, { data = new Uint8Array(0), timeoutNanos = 100e6 } = {}) {
    const { board } = this;
    const core = board.mcu.core;
    const saved = {
      registers: Uint32Array.from(core.registers), apsr: core.APSR, waiting: core.waiting,
    };
    if (data.length > DATA_BYTES) throw new Error(`at most ${DATA_BYTES} bytes of data`);
    const dataAddress = ((core.SP - STACK_GAP_BYTES) & ~7) - DATA_BYTES;
    const stack = dataAddress - 8;
    data.forEach((byte, i) => board.mcu.writeUint8(dataAddress + i, byte));
    const words = typeof args === 'function' ? args(dataAddress) : args;
    words.forEach((word, i) => { core.registers[i] = word >>> 0; });
    core.SP = stack;
    core.LR = RETURN_ADDRESS | 1;
    core.PC = address;
    core.waiting = false;
    board.runUntil(() => core.PC === RETURN_ADDRESS && core.IPSR === 0, {
      timeoutNanos, what: `return from 0x${address.toString(16)}`,
    });
    const result = core.registers[0];
    core.registers.set(saved.registers);
    core.APSR = saved.apsr;
    core.waiting = saved.waiting;
    return result;
  }
}

module.exports = { FirmwareCaller, functionAddress };
