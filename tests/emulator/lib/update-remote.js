'use strict';
// The updater's side of the link, played by a test through the emulated module's remote:
// stop-and-wait requests, each answered by one frame, as docs/firmware-update.md has them.

const {
  TYPE, HELLO_PAYLOAD, encodeFrame, decodeFrames, describeReply, dataPayload,
} = require('./update-frames');

// Longer than the slowest reply can take: a sector erase at the flash's maximum is 400 ms.
const REPLY_TIMEOUT_NANOS = 2e9;
const CHUNK = 256;

class UpdateRemote {
  constructor(node) {
    this.node = node;
    this.link = node.link;
    this.sequence = 0;
    this.readFrom = this.link.sent.length; // what the node sent before is not ours
    this.replies = [];
  }

  // What the node sent from byte `from` on.
  sentBytes(from = 0) {
    const { sent } = this.link;
    const bytes = Buffer.alloc(sent.length - from);
    for (let i = from; i < sent.length; i++) bytes[i - from] = sent[i].value;
    return bytes;
  }

  // Sends one request and runs until the node's reply to it has arrived; returns the reply
  // described (see update-frames.js), with `frame` and the emulated time it took.
  request(type, payload = Buffer.alloc(0), { timeoutNanos = REPLY_TIMEOUT_NANOS } = {}) {
    const sequence = (this.sequence = (this.sequence + 1) & 0xff);
    const { board } = this.node;
    const sentAt = board.nanos;
    this.link.send(encodeFrame(type, sequence, payload));
    let reply = null;
    // The condition is asked after every instruction: decode only once a byte has come.
    let seen = this.link.sent.length;
    board.runUntil(() => {
      if (this.link.sent.length === seen) return false;
      seen = this.link.sent.length;
      const { frames, consumed } = decodeFrames(this.sentBytes(this.readFrom));
      if (frames.length === 0) return false;
      this.readFrom += consumed;
      reply = frames[0];
      return true;
    }, { timeoutNanos, what: `the reply to frame type 0x${type.toString(16)}` });
    if (!reply.crcOk) throw new Error(`reply ${reply.name} with a bad CRC`);
    if (reply.sequence !== sequence) {
      throw new Error(`reply ${reply.name} echoes sequence ${reply.sequence}, not ${sequence}`);
    }
    const described = { ...describeReply(reply), frame: reply, nanos: board.nanos - sentAt };
    this.replies.push(described);
    return described;
  }

  hello() { return this.request(TYPE.HELLO, HELLO_PAYLOAD); }
  header(header) { return this.request(TYPE.HEADER, header); }
  data(offset, chunk) { return this.request(TYPE.DATA, dataPayload(offset, chunk)); }
  finish() { return this.request(TYPE.FINISH); }
  start() { return this.request(TYPE.START); }
  leave() { return this.request(TYPE.LEAVE); }

  // DATA from `from` until the image is sent or `until` (a byte offset) is reached; every reply
  // must be the ACK of the next offset. Returns the next offset.
  sendData(image, { from = 0, until = image.length, onChunk = () => {} } = {}) {
    let offset = from;
    while (offset < Math.min(until, image.length)) {
      const chunk = image.subarray(offset, Math.min(offset + CHUNK, image.length));
      const reply = this.data(offset, chunk);
      if (reply.name !== 'ACK' || reply.nextOffset !== offset + chunk.length) {
        throw new Error(`DATA at ${offset}: ${JSON.stringify({ ...reply, frame: undefined })}`);
      }
      offset = reply.nextOffset;
      onChunk(offset);
    }
    return offset;
  }

  // HELLO, the header for the free slot, the data from where the node says, FINISH, START:
  // what an updater does. Returns the replies by name.
  update(entries) {
    const hello = this.hello();
    if (hello.name !== 'HELLO_REPLY') throw new Error(`HELLO answered by ${hello.name}`);
    const entry = entries.find((e) => e.fields.slotOffset === hello.freeSlotOffset);
    if (!entry) throw new Error(`no entry for the free slot 0x${hello.freeSlotOffset.toString(16)}`);
    const accept = this.header(entry.header);
    if (accept.name !== 'ACCEPT') throw new Error(`HEADER answered by ${JSON.stringify({ ...accept, frame: undefined })}`);
    this.sendData(entry.image, { from: accept.nextOffset });
    const done = this.finish();
    if (done.name !== 'DONE') throw new Error(`FINISH answered by ${JSON.stringify({ ...done, frame: undefined })}`);
    const starting = this.start();
    return { hello, accept, done, starting, entry };
  }
}

module.exports = { UpdateRemote, CHUNK };
