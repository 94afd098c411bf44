'use strict';
// Reads the loadable segments of a 32-bit little-endian ARM ELF image: what a programmer
// would write to the chip's flash, at the addresses the linker placed it (load addresses, so
// initialised data comes along at its flash copy).

const fs = require('node:fs');

const ELF_MAGIC = 0x464c457f; // "\x7fELF"
const ELFCLASS32 = 1;
const ELFDATA2LSB = 1;
const EM_ARM = 40;
const PT_LOAD = 1;

class ElfError extends Error {}

function readSegments(path) {
  const file = fs.readFileSync(path);
  const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
  if (file.length < 52 || view.getUint32(0, true) !== ELF_MAGIC) {
    throw new ElfError(`${path}: not an ELF file`);
  }
  if (file[4] !== ELFCLASS32 || file[5] !== ELFDATA2LSB) {
    throw new ElfError(`${path}: not a 32-bit little-endian ELF file`);
  }
  if (view.getUint16(18, true) !== EM_ARM) {
    throw new ElfError(`${path}: not an ARM image`);
  }
  const entry = view.getUint32(24, true);
  const phoff = view.getUint32(28, true);
  const phentsize = view.getUint16(42, true);
  const phnum = view.getUint16(44, true);
  const segments = [];
  for (let i = 0; i < phnum; i++) {
    const at = phoff + i * phentsize;
    if (at + 32 > file.length) throw new ElfError(`${path}: program header ${i} is cut off`);
    const type = view.getUint32(at, true);
    const offset = view.getUint32(at + 4, true);
    const paddr = view.getUint32(at + 12, true);
    const filesz = view.getUint32(at + 16, true);
    if (type !== PT_LOAD || filesz === 0) continue;
    if (offset + filesz > file.length) throw new ElfError(`${path}: segment ${i} is cut off`);
    segments.push({ address: paddr, data: file.subarray(offset, offset + filesz) });
  }
  return { entry, segments };
}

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

module.exports = { readSegments, readSymbols, ElfError };
