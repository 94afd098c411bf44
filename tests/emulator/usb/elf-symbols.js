'use strict';
// Reads the function symbols of a 32-bit little-endian ELF image, so a test can tell when the
// emulated core is inside a given function: [{ name, start, end }], addresses without the Thumb
// bit.

const { readSymbolTable } = require('../lib/elf');

const STT_FUNC = 2;

function readFunctionSymbols(path) {
  return readSymbolTable(path)
    .filter(({ info }) => (info & 0xf) === STT_FUNC)
    .map(({ name, value, size }) => {
      const start = value & ~1;
      return { name, start, end: start + size };
    });
}

// The one function whose (mangled) name matches `pattern`.
function findFunction(path, pattern) {
  const found = readFunctionSymbols(path).filter((s) => pattern.test(s.name));
  if (found.length !== 1) {
    throw new Error(`${path}: ${found.length} functions match ${pattern}: ` +
      found.map((s) => s.name).join(', '));
  }
  return found[0];
}

module.exports = { readFunctionSymbols, findFunction };
