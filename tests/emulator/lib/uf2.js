'use strict';
// Reads a UF2 file the way the RP2040's USB boot loader takes one: 512-byte blocks, each with
// both start magics and the end magic, 256 bytes of payload for a flash address, the RP2040
// family ID, and block numbers that count up to the total every block states.

const fs = require('node:fs');

const BLOCK_SIZE = 512;
const MAGIC_START0 = 0x0a324655;
const MAGIC_START1 = 0x9e5d5157;
const MAGIC_END = 0x0ab16f30;
const FLAG_NOT_MAIN_FLASH = 0x00000001;
const FLAG_FAMILY_ID_PRESENT = 0x00002000;
const RP2040_FAMILY_ID = 0xe48bff56;
const PAYLOAD_SIZE = 256;
const FLASH_BASE = 0x10000000;
const FLASH_SIZE = 2 * 1024 * 1024;

class Uf2Error extends Error {}

function readUf2(path) {
  const file = fs.readFileSync(path);
  if (file.length === 0 || file.length % BLOCK_SIZE !== 0) {
    throw new Uf2Error(`${path}: ${file.length} bytes is not a whole number of UF2 blocks`);
  }
  const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
  const count = file.length / BLOCK_SIZE;
  const blocks = [];
  for (let n = 0; n < count; n++) {
    const at = n * BLOCK_SIZE;
    const word = (offset) => view.getUint32(at + offset, true);
    const where = `${path}: block ${n}`;
    if (word(0) !== MAGIC_START0 || word(4) !== MAGIC_START1 || word(BLOCK_SIZE - 4) !== MAGIC_END) {
      throw new Uf2Error(`${where}: bad magic`);
    }
    const flags = word(8);
    if (flags & FLAG_NOT_MAIN_FLASH) continue;
    if (!(flags & FLAG_FAMILY_ID_PRESENT) || word(28) !== RP2040_FAMILY_ID) {
      throw new Uf2Error(`${where}: not marked for the RP2040 family`);
    }
    const address = word(12);
    const size = word(16);
    if (size !== PAYLOAD_SIZE || address % PAYLOAD_SIZE !== 0) {
      throw new Uf2Error(`${where}: the boot loader takes 256-byte pages only`);
    }
    if (address < FLASH_BASE || address + size > FLASH_BASE + FLASH_SIZE) {
      throw new Uf2Error(`${where}: address 0x${address.toString(16)} is outside the 2 MiB flash`);
    }
    if (word(20) !== n || word(24) !== count) {
      throw new Uf2Error(`${where}: numbered ${word(20)} of ${word(24)}, expected ${n} of ${count}`);
    }
    blocks.push({ address, data: file.subarray(at + 32, at + 32 + size) });
  }
  return { blocks };
}

module.exports = { readUf2, Uf2Error, RP2040_FAMILY_ID };
