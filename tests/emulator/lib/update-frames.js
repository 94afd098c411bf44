'use strict';
// The update frames as the updater's side of the link writes and reads them (the layout in
// docs/firmware-update.md): preamble 00 F0 4F 55, type, sequence, payload length, payload,
// CRC-32 (zlib's) over type .. payload. Tests play the updater with these; one vector is
// checked against the node's own codec.

const zlib = require('node:zlib');

const PREAMBLE = Buffer.from([0x00, 0xf0, 0x4f, 0x55]);
const HEAD_SIZE = 8;
const CRC_SIZE = 4;
const MAX_PAYLOAD = 512;

const TYPE = Object.freeze({
  HELLO: 0x01, HEADER: 0x02, DATA: 0x03, FINISH: 0x04, START: 0x05, LEAVE: 0x06,
  HELLO_REPLY: 0x81, ACCEPT: 0x82, ACK: 0x83, DONE: 0x84, STARTING: 0x85, LEFT: 0x86,
  REFUSED: 0x8f,
});
const TYPE_NAME = Object.fromEntries(Object.entries(TYPE).map(([name, value]) => [value, name]));

const REASON = Object.freeze({
  BAD_SIGNATURE: 1, OTHER_BOARD: 2, OTHER_IMAGE: 3, NOT_NEWER: 4, TOO_BIG: 5, WRONG_SLOT: 6,
  BAD_HEADER_FORMAT: 7, NO_HEADER_ACCEPTED: 8, DATA_OUT_OF_ORDER: 9, IMAGE_HASH_MISMATCH: 10,
  FLASH_FAILED: 11, BAD_FRAME: 12,
});

const HELLO_PAYLOAD = Buffer.from('ORVUPDAT', 'latin1');

function crc32(bytes) {
  return zlib.crc32(bytes) >>> 0;
}

function encodeFrame(type, sequence, payload = Buffer.alloc(0)) {
  if (payload.length > MAX_PAYLOAD) throw new Error(`payload of ${payload.length} bytes is too long`);
  const frame = Buffer.alloc(HEAD_SIZE + payload.length + CRC_SIZE);
  PREAMBLE.copy(frame, 0);
  frame[4] = type;
  frame[5] = sequence & 0xff;
  frame.writeUInt16LE(payload.length, 6);
  Buffer.from(payload).copy(frame, HEAD_SIZE);
  frame.writeUInt32LE(crc32(frame.subarray(4, HEAD_SIZE + payload.length)), HEAD_SIZE + payload.length);
  return frame;
}

// Finds whole frames in what the node sent, from byte `from` on; bytes that are no frame (an
// echo, a record) are returned as `other`. Frames with a bad CRC are reported, not dropped.
function decodeFrames(bytes, from = 0) {
  const frames = [];
  let at = from;
  while (at < bytes.length) {
    const start = bytes.indexOf(PREAMBLE, at);
    if (start < 0 || start + HEAD_SIZE > bytes.length) break;
    const length = bytes.readUInt16LE(start + 6);
    const end = start + HEAD_SIZE + length + CRC_SIZE;
    if (length > MAX_PAYLOAD) { at = start + 1; continue; }
    if (end > bytes.length) break;
    const crcOk = bytes.readUInt32LE(end - CRC_SIZE) === crc32(bytes.subarray(start + 4, end - CRC_SIZE));
    frames.push({
      type: bytes[start + 4], name: TYPE_NAME[bytes[start + 4]], sequence: bytes[start + 5],
      payload: Buffer.from(bytes.subarray(start + HEAD_SIZE, end - CRC_SIZE)), crcOk, end,
    });
    at = end;
  }
  return { frames, consumed: at };
}

const readName = (buffer, at) => buffer.subarray(at, at + 16).toString('latin1').replace(/\0+$/, '');

function parseHelloReply(payload) {
  return {
    format: payload.readUInt16LE(0),
    runningVersion: payload.readUInt32LE(2),
    runningSlotOffset: payload.readUInt32LE(6),
    freeSlotOffset: payload.readUInt32LE(10),
    boardName: readName(payload, 14),
    imageName: readName(payload, 30),
    largestChunk: payload.readUInt16LE(46),
    heldBytes: payload.readUInt32LE(48),
    heldImageHash: Buffer.from(payload.subarray(52, 84)),
  };
}

// What a reply says, in one object: its type's name, and the payload's fields.
function describeReply(frame) {
  const { name, payload } = frame;
  if (name === 'HELLO_REPLY') return { name, ...parseHelloReply(payload) };
  if (name === 'ACCEPT' || name === 'ACK') return { name, nextOffset: payload.readUInt32LE(0) };
  if (name === 'REFUSED') return { name, reason: payload[0], nextOffset: payload.readUInt32LE(1) };
  return { name };
}

function dataPayload(offset, chunk) {
  const payload = Buffer.alloc(4 + chunk.length);
  payload.writeUInt32LE(offset, 0);
  Buffer.from(chunk).copy(payload, 4);
  return payload;
}

// The signed header's fields (152 bytes), for tests that build or alter one.
function parseImageHeader(header) {
  return {
    magic: header.subarray(0, 8).toString('latin1'),
    format: header.readUInt16LE(8),
    flags: header.readUInt16LE(10),
    version: header.readUInt32LE(12),
    slotOffset: header.readUInt32LE(16),
    imageSize: header.readUInt32LE(20),
    boardName: readName(header, 24),
    imageName: readName(header, 40),
    imageHash: Buffer.from(header.subarray(56, 88)),
  };
}

const UPDATE_FILE_MAGIC = 'ORVUPDT1';
const HEADER_SIZE = 152;

// An update file's entries: { header (152 bytes), image, fields }.
function readUpdateFile(bytes) {
  if (bytes.subarray(0, 8).toString('latin1') !== UPDATE_FILE_MAGIC) {
    throw new Error('not an update file: the magic is missing');
  }
  const count = bytes.readUInt32LE(8);
  const entries = [];
  let at = 12;
  for (let i = 0; i < count; i++) {
    const header = Buffer.from(bytes.subarray(at, at + HEADER_SIZE));
    const fields = parseImageHeader(header);
    const image = Buffer.from(bytes.subarray(at + HEADER_SIZE, at + HEADER_SIZE + fields.imageSize));
    if (image.length !== fields.imageSize) throw new Error('update file ends inside an image');
    entries.push({ header, image, fields });
    at += HEADER_SIZE + fields.imageSize;
  }
  return entries;
}

module.exports = {
  TYPE, TYPE_NAME, REASON, HELLO_PAYLOAD, HEADER_SIZE, encodeFrame, decodeFrames, describeReply,
  dataPayload, parseImageHeader, readUpdateFile, crc32,
};
