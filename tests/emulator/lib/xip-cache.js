'use strict';
// What a read through execute-in-place costs: the RP2040's XIP cache in front of the flash.
//
// The cache as the datasheet gives it: 16 KiB, two-way set associative, 8-byte lines (1024
// sets of two). A hit costs nothing beyond the core's own access. A miss fetches the whole line
// with the 03h read the boot block sets up: 8 command bits, 24 address bits and 64 data bits,
// 96 SCK periods at SCK = clk_sys / BAUDR, during which the core stalls; the SSI's few cycles of
// its own around the frame are left out, so the model errs on the fast side by those only.
//
// What the datasheet does not pin down, and is modelled plainly: each set replaces its least
// recently used line. The aliases: 0x10000000 looks up and allocates; 0x11000000 (NOALLOC)
// looks up but does not allocate on a miss; 0x12000000 and 0x13000000 (NOCACHE) always go to
// the flash and leave the cache as it is.

const LINE_BYTES = 8;
const WAYS = 2;
const SETS = (16 * 1024) / (LINE_BYTES * WAYS);
// Bits on the wire for one line: command, 24-bit address, the line's 64 data bits.
const MISS_SCK_PERIODS = 8 + 24 + LINE_BYTES * 8;

const ALIAS_CACHED = 0x10;
const ALIAS_NOALLOC = 0x11;

class XipCache {
  constructor() {
    // Line number + 1 per way (0: empty), and which way of each set was used last.
    this.tags = new Int32Array(SETS * WAYS);
    this.lastUsed = new Uint8Array(SETS);
    this.misses = 0;
    this.hits = 0;
  }

  flush() {
    this.tags.fill(0);
    this.lastUsed.fill(0);
  }

  // Core cycles a read at `address` (in the flash window) stalls for, with the SSI's divider
  // `baudr` as it is now.
  stallCycles(address, baudr) {
    const alias = address >>> 24;
    const lineNumber = (address & 0xffffff) >>> 3;
    if (alias === ALIAS_CACHED || alias === ALIAS_NOALLOC) {
      const line = lineNumber + 1;
      const set = lineNumber & (SETS - 1);
      const at = set * WAYS;
      const { tags } = this;
      if (tags[at] === line) {
        this.lastUsed[set] = 0;
        this.hits++;
        return 0;
      }
      if (tags[at + 1] === line) {
        this.lastUsed[set] = 1;
        this.hits++;
        return 0;
      }
      if (alias === ALIAS_CACHED) {
        const way = this.lastUsed[set] ^ 1;
        tags[at + way] = line;
        this.lastUsed[set] = way;
      }
    }
    this.misses++;
    return MISS_SCK_PERIODS * baudr;
  }
}

module.exports = { XipCache, LINE_BYTES, SETS, WAYS, MISS_SCK_PERIODS };
