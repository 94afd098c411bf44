'use strict';
// Reads the function symbols of a 32-bit little-endian ELF image, so a test can tell when the
// emulated core is inside a given function: [{ name, start, end }], addresses without the Thumb
// bit.

const fs = require('node:fs');

const SHT_SYMTAB = 2;
const STT_FUNC = 2;

function readFunctionSymbols(path) {
  const file = fs.readFileSync(path);
  const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
  const shoff = view.getUint32(32, true);
  const shentsize = view.getUint16(46, true);
  const shnum = view.getUint16(48, true);
  const section = (i) => {
    const at = shoff + i * shentsize;
    if (at + 40 > file.length) throw new Error(`${path}: section header ${i} is cut off`);
    return {
      type: view.getUint32(at + 4, true), offset: view.getUint32(at + 16, true),
      size: view.getUint32(at + 20, true), link: view.getUint32(at + 24, true),
      entsize: view.getUint32(at + 36, true),
    };
  };
  const symbols = [];
  for (let i = 0; i < shnum; i++) {
    const table = section(i);
    if (table.type !== SHT_SYMTAB || table.entsize < 16) continue;
    const strings = section(table.link);
    for (let at = table.offset; at + 16 <= table.offset + table.size; at += table.entsize) {
      const info = file[at + 12];
      if ((info & 0xf) !== STT_FUNC) continue;
      const nameAt = strings.offset + view.getUint32(at, true);
      const nameEnd = file.indexOf(0, nameAt);
      const start = view.getUint32(at + 4, true) & ~1;
      symbols.push({
        name: file.toString('latin1', nameAt, nameEnd), start,
        end: start + view.getUint32(at + 8, true),
      });
    }
  }
  return symbols;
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
