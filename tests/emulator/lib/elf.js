'use strict';
// Reads the symbol table of a 32-bit little-endian ARM ELF image. The board boots the UF2; the
// ELF only tells tests where things are (the halt message, say).

const fs = require('node:fs');

const ELF_MAGIC = 0x464c457f; // "\x7fELF"
class ElfError extends Error {}

const SHT_SYMTAB = 2;

// The image's symbols by name (value = address), from .symtab and its string table.
function readSymbols(path) {
  const file = fs.readFileSync(path);
  const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
  if (file.length < 52 || view.getUint32(0, true) !== ELF_MAGIC) {
    throw new ElfError(`${path}: not an ELF file`);
  }
  const shoff = view.getUint32(32, true);
  const shentsize = view.getUint16(46, true);
  const shnum = view.getUint16(48, true);
  const section = (index) => {
    const at = shoff + index * shentsize;
    if (at + 40 > file.length) throw new ElfError(`${path}: section header ${index} is cut off`);
    return {
      type: view.getUint32(at + 4, true), offset: view.getUint32(at + 16, true),
      size: view.getUint32(at + 20, true), link: view.getUint32(at + 24, true),
    };
  };
  const symbols = {};
  for (let i = 0; i < shnum; i++) {
    const symtab = section(i);
    if (symtab.type !== SHT_SYMTAB) continue;
    const strtab = section(symtab.link);
    for (let at = symtab.offset; at + 16 <= symtab.offset + symtab.size; at += 16) {
      const nameAt = strtab.offset + view.getUint32(at, true);
      const end = file.indexOf(0, nameAt);
      if (end < 0) throw new ElfError(`${path}: symbol name runs off the file`);
      const name = file.toString('latin1', nameAt, end);
      if (name) symbols[name] = view.getUint32(at + 4, true);
    }
  }
  return { symbols };
}

module.exports = { readSymbols, ElfError };
