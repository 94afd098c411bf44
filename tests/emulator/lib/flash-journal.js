'use strict';
// Every program and erase the flash part starts, in order, with the bytes of the region it
// touches before and after, so the flash as it would be had power been cut during or just after
// any one of them can be rebuilt without running the transfer again. A power-cut sweep over an
// update is then one run plus a fresh boot per step.
//
// An entry: { index, kind ('page-program' | 'sector-erase' | 'block-erase'), address (of the
// region: the page, sector or block), length, before, after (Uint8Arrays over the region),
// order (region offsets in the order a program writes its data bytes as sent; null for an
// erase, which goes through its region from the start), startedAt, endsAt (emulated nanoseconds), interrupted (null, or
// { nanos, cause: 'power-cut' | 'watchdog', variant }), left (what the region held afterwards:
// `after`, or the undefined contents a cut left) }.
//
// What a cut leaves ("undefined" on the datasheet) is one of CUT_VARIANTS:
// - 'pseudo-random' (the default): each byte of the region the old byte, the new byte or a
//   pseudo-random one, picked by a generator seeded from the flash's seed and the entry, so
//   every run and every rebuild give the same bytes;
// - 'erased': the region all 0xFF; 'zeros': all 0x00;
// - 'half-done': the first half of the bytes the operation writes (in `order`) new, the rest old.

const CUT_VARIANTS = Object.freeze(['pseudo-random', 'erased', 'zeros', 'half-done']);

function checkVariant(variant) {
  if (!CUT_VARIANTS.includes(variant)) {
    throw new Error(`no power-cut variant named ${variant}; one of ${CUT_VARIANTS.join(', ')}`);
  }
}

// A small, fast, well-mixed generator (mulberry32); the state is a 32-bit seed.
function pseudoRandomBytes(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (t ^ (t >>> 14)) & 0xff;
  };
}

function entrySeed(seed, entry) {
  return (Math.imul(seed >>> 0, 0x9e3779b1) ^ Math.imul(entry.index + 1, 0x85ebca77) ^
    entry.address) >>> 0;
}

// The region's contents after a cut during `entry`.
function cutContents(entry, variant, seed) {
  checkVariant(variant);
  const { before, after, order } = entry;
  switch (variant) {
    case 'erased': return new Uint8Array(before.length).fill(0xff);
    case 'zeros': return new Uint8Array(before.length);
    case 'half-done': {
      const region = before.slice();
      if (order === null) {
        region.set(after.subarray(0, before.length / 2));
        return region;
      }
      const done = Math.ceil(order.length / 2);
      for (let i = 0; i < done; i++) region[order[i]] = after[order[i]];
      return region;
    }
    default: {
      const random = pseudoRandomBytes(entrySeed(seed, entry));
      return Uint8Array.from(before, (old, i) => {
        const pick = random() % 3;
        const noise = random();
        if (pick === 0) return old;
        if (pick === 1) return after[i];
        return noise;
      });
    }
  }
}

class FlashJournal {
  // `contents`: the flash array itself, whose first `size` bytes are the part's, read when the
  // first operation begins.
  constructor(contents, size, seed) {
    this.contents = contents;
    this.size = size;
    this.seed = seed;
    this.entries = [];
    this.initial = null;
  }

  // Forgets everything: the flash was rewritten outside the part's commands (a new UF2).
  reset() {
    this.entries = [];
    this.initial = null;
  }

  // Records an operation the part starts; `after` is what the region holds once it completes.
  begin({ kind, address, after, order, startedAt, endsAt }) {
    if (this.initial === null) this.initial = this.contents.slice(0, this.size);
    const before = this.contents.slice(address, address + after.length);
    const entry = {
      index: this.entries.length, kind, address, length: after.length, before, after, order,
      startedAt, endsAt, interrupted: null, left: after,
    };
    this.entries.push(entry);
    return entry;
  }

  // What the region of `entry` holds after a cut during it (and records the cut when live).
  cut(entry, variant, cause, nanos) {
    const left = cutContents(entry, variant, this.seed);
    entry.interrupted = { nanos, cause, variant };
    entry.left = left;
    return left;
  }

  entry(index) {
    const entry = this.entries[index];
    if (!entry) {
      throw new Error(`flash journal has ${this.entries.length} operations; none numbered ${index}`);
    }
    return entry;
  }

  // The flash (the part's `size` bytes) as it was when operation `index` started, a new copy;
  // index === entries.length gives the flash now.
  imageBefore(index) {
    if (index !== this.entries.length) this.entry(index);
    if (this.initial === null) return this.contents.slice(0, this.size);
    const image = this.initial.slice();
    for (let i = 0; i < index; i++) {
      const { address, left } = this.entries[i];
      image.set(left, address);
    }
    return image;
  }

  // The flash had power been cut just after operation `index` completed.
  imageAfter(index) {
    const image = this.imageBefore(index);
    const { address, after } = this.entry(index);
    image.set(after, address);
    return image;
  }

  // The flash had power been cut during operation `index`, leaving `variant`'s contents.
  imageCutDuring(index, variant = 'pseudo-random') {
    const image = this.imageBefore(index);
    const entry = this.entry(index);
    image.set(cutContents(entry, variant, this.seed), entry.address);
    return image;
  }

  // For a sweep: each operation in order with functions giving the flash cut during it and
  // just after it (each image a new copy), built incrementally, so they work only until the
  // loop moves on.
  *operations() {
    if (this.initial === null) return;
    const image = this.initial.slice();
    let current = 0;
    const imageOf = (index, region) => {
      if (index !== current) {
        throw new Error(`flash journal: operation ${index}'s images are gone once the loop moved on`);
      }
      const copy = image.slice();
      copy.set(region(), this.entries[index].address);
      return copy;
    };
    for (const entry of this.entries) {
      yield {
        entry,
        cutDuring: (variant = 'pseudo-random') =>
          imageOf(entry.index, () => cutContents(entry, variant, this.seed)),
        after: () => imageOf(entry.index, () => entry.after),
      };
      image.set(entry.left, entry.address);
      current++;
    }
  }
}

module.exports = { FlashJournal, CUT_VARIANTS, cutContents, checkVariant, pseudoRandomBytes };
