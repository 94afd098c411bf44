'use strict';
// Reads the symbol table of a 32-bit little-endian ARM ELF image. The board boots the UF2; the
// ELF only tells tests where things are (the halt message, say).

const fs = require('node:fs');

const ELF_MAGIC = 0x464c457f; // "\x7fELF"
class ElfError extends Error {}

const SHT_SYMTAB = 2;
const SYMBOL_SIZE = 16;

// Every entry of the image's symbol tables, in file order: { name, value, size, info }.
function readSymbolTable(path) {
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
      entsize: view.getUint32(at + 36, true),
    };
  };
  const entries = [];
  for (let i = 0; i < shnum; i++) {
    const symtab = section(i);
    if (symtab.type !== SHT_SYMTAB) continue;
    // An Elf32_Sym is 16 bytes; a table that claims less cannot be read as one.
    if (symtab.entsize < SYMBOL_SIZE) {
      throw new ElfError(`${path}: symbol table entries of ${symtab.entsize} bytes`);
    }
    const tableEnd = symtab.offset + symtab.size;
    if (tableEnd > file.length) throw new ElfError(`${path}: symbol table ${i} is cut off`);
    const strtab = section(symtab.link);
    for (let at = symtab.offset; at + SYMBOL_SIZE <= tableEnd; at += symtab.entsize) {
      const nameAt = strtab.offset + view.getUint32(at, true);
      const end = file.indexOf(0, nameAt);
      if (end < 0) throw new ElfError(`${path}: symbol name runs off the file`);
      entries.push({
        name: file.toString('latin1', nameAt, end), value: view.getUint32(at + 4, true),
        size: view.getUint32(at + 8, true), info: file[at + 12],
      });
    }
  }
  return entries;
}

// The image's symbols by name (value = address).
function readSymbols(path) {
  const symbols = {};
  for (const { name, value } of readSymbolTable(path)) {
    if (name) symbols[name] = value;
  }
  return { symbols };
}

module.exports = { readSymbolTable, readSymbols, ElfError };
