#include "update_session.h"

#include <algorithm>

#include "header_checks.h"

namespace orvane::update {

SessionEnd UpdateSession::run(uint8_t helloSequence) {
  decoder_.reset();
  onHello(helloSequence);
  uint32_t lastGoodFrameMs = seams_.clock.nowMs();
  uint32_t lastByteMs = lastGoodFrameMs;
  std::array<uint8_t, 64> received{};
  for (;;) {
    seams_.watchdog.feed();
    if (!seams_.link.connected()) return SessionEnd::LinkDropped;
    const size_t n = seams_.link.receive(received, kReceiveSliceMs);
    const uint32_t now = seams_.clock.nowMs();
    if (n == 0) {
      if (decoder_.midFrame() && now - lastByteMs >= kStalledFrameMs) decoder_.reset();
      if (now - lastGoodFrameMs >= kIdleMs) return SessionEnd::Idle;
      continue;
    }
    lastByteMs = now;
    for (size_t i = 0; i < n; ++i) {
      const FrameDecoder::Step step = decoder_.feed(received[i]);
      if (step == FrameDecoder::Step::BadCrc) {
        // Its sequence may be what was damaged; a peer that knows it resends at once.
        refuse(decoder_.frame().sequence, RefusalReason::BadFrame);
        continue;
      }
      if (step != FrameDecoder::Step::Complete) continue;
      // Flash work in handle() may take a while: the time is taken afresh after it.
      const Handled handled = handle(decoder_.frame());
      lastGoodFrameMs = seams_.clock.nowMs();
      lastByteMs = lastGoodFrameMs;
      // Stop-and-wait: nothing should follow a request before its reply, so what is left
      // of this read after a LEAVE or a START is not ours to take.
      if (handled == Handled::Leave) return SessionEnd::Left;
      if (handled == Handled::Start) return SessionEnd::Start;
    }
  }
}

UpdateSession::Handled UpdateSession::handle(const FrameView& frame) {
  switch (static_cast<FrameType>(frame.type)) {
    case FrameType::Hello:
      if (std::equal(frame.payload.begin(), frame.payload.end(), kHelloPayload.begin(),
                     kHelloPayload.end())) {
        onHello(frame.sequence);
      } else {
        refuse(frame.sequence, RefusalReason::BadFrame);
      }
      return Handled::Stay;
    case FrameType::Header:
      onHeader(frame.sequence, frame.payload);
      return Handled::Stay;
    case FrameType::Data:
      onData(frame.sequence, frame.payload);
      return Handled::Stay;
    case FrameType::Finish:
      if (!frame.payload.empty()) break;
      onFinish(frame.sequence);
      return Handled::Stay;
    case FrameType::Start:
      if (!frame.payload.empty()) break;
      // Only a slot that is whole is worth a restart; anything else would start the old
      // image again and look like success.
      if (!heldIsFinished()) {
        refuse(frame.sequence, RefusalReason::NoHeaderAccepted);
        return Handled::Stay;
      }
      reply(FrameType::Starting, frame.sequence);
      return Handled::Start;
    case FrameType::Leave:
      if (!frame.payload.empty()) break;
      reply(FrameType::Left, frame.sequence);
      return Handled::Leave;
    default:
      break;
  }
  refuse(frame.sequence, RefusalReason::BadFrame);
  return Handled::Stay;
}

void UpdateSession::onHello(uint8_t sequence) {
  HelloReply r;
  r.runningVersion = running_.version;
  r.runningSlotOffset = running_.slotOffset;
  r.freeSlotOffset = running_.freeSlotOffset();
  r.boardName = running_.boardName;
  r.imageName = running_.imageName;
  r.largestChunk = kDataChunkSize;
  if (held_.active) {
    r.heldBytes = held_.nextOffset;
    r.heldImageHash = held_.header.imageHash;
  }
  const HelloReplyBytes payload = serializeHelloReply(r);
  reply(FrameType::HelloReply, sequence, payload);
}

void UpdateSession::onHeader(uint8_t sequence, std::span<const uint8_t> payload) {
  if (held_.active && payload.size() == kImageHeaderSize &&
      std::equal(payload.begin(), payload.end(), held_.headerBytes.begin())) {
    const OffsetBytes next = serializeOffset(held_.nextOffset);
    reply(FrameType::Accept, sequence, next);
    return;
  }
  if (const auto reason = refusalOfHeader(payload, running_, seams_.signatures)) {
    // What is held stays held: a stray header must not cost a resume.
    refuse(sequence, *reason);
    return;
  }
  held_ = HeldTransfer{};
  // From here the slot is not whole: its header page goes with its first sector.
  if (!eraseSector(slotStart())) {
    refuse(sequence, RefusalReason::FlashFailed);
    return;
  }
  held_.active = true;
  std::copy(payload.begin(), payload.end(), held_.headerBytes.begin());
  held_.header = *parseImageHeader(payload);
  const OffsetBytes next = serializeOffset(0);
  reply(FrameType::Accept, sequence, next);
}

void UpdateSession::onData(uint8_t sequence, std::span<const uint8_t> payload) {
  if (!held_.active) {
    refuse(sequence, RefusalReason::NoHeaderAccepted);
    return;
  }
  const std::optional<DataChunk> chunk = parseDataChunk(payload);
  if (!chunk) {
    refuse(sequence, RefusalReason::BadFrame);
    return;
  }
  if (chunk->offset < held_.nextOffset) {
    // Written before; its acknowledgement was lost.
    const OffsetBytes next = serializeOffset(held_.nextOffset);
    reply(FrameType::Ack, sequence, next);
    return;
  }
  if (chunk->offset > held_.nextOffset || held_.finished) {
    refuse(sequence, RefusalReason::DataOutOfOrder);
    return;
  }
  const uint32_t end = chunk->offset + static_cast<uint32_t>(chunk->bytes.size());
  const bool last = end == held_.header.imageSize;
  if (end > held_.header.imageSize || (!last && chunk->bytes.size() != kDataChunkSize)) {
    refuse(sequence, RefusalReason::BadFrame);
    return;
  }
  if (!writeChunk(chunk->offset, chunk->bytes)) {
    // The page may be half programmed and cannot be programmed again unerased: start over.
    held_ = HeldTransfer{};
    refuse(sequence, RefusalReason::FlashFailed);
    return;
  }
  held_.nextOffset = end;
  const OffsetBytes next = serializeOffset(held_.nextOffset);
  reply(FrameType::Ack, sequence, next);
}

void UpdateSession::onFinish(uint8_t sequence) {
  if (!held_.active) {
    refuse(sequence, RefusalReason::NoHeaderAccepted);
    return;
  }
  if (held_.nextOffset != held_.header.imageSize) {
    refuse(sequence, RefusalReason::DataOutOfOrder);
    return;
  }
  if (held_.finished) {
    // Its DONE was lost; the header page is programmed already and cannot be again.
    reply(FrameType::Done, sequence);
    return;
  }
  if (!imageHashMatches()) {
    // What was written is not the signed image; the slot stays not whole.
    held_ = HeldTransfer{};
    refuse(sequence, RefusalReason::ImageHashMismatch);
    return;
  }
  page_ = makeHeaderPage(held_.headerBytes, running_.installSequence + 1);
  if (!programAndVerify(slotStart() + kHeaderPageOffset, page_)) {
    held_ = HeldTransfer{};
    refuse(sequence, RefusalReason::FlashFailed);
    return;
  }
  held_.finished = true;
  reply(FrameType::Done, sequence);
}

bool UpdateSession::writeChunk(uint32_t offset, std::span<const uint8_t> bytes) {
  const uint32_t at = slotStart() + kImageOffsetInSlot + offset;
  if (offset % kFlashSectorSize == 0 && !eraseSector(at)) return false;
  page_.fill(0xFF);
  std::copy(bytes.begin(), bytes.end(), page_.begin());
  return programAndVerify(at, page_);
}

bool UpdateSession::imageHashMatches() {
  const uint32_t start = slotStart() + kImageOffsetInSlot;
  const uint32_t size = held_.header.imageSize;
  seams_.sha256.start();
  for (uint32_t done = 0; done < size;) {
    const uint32_t n = std::min<uint32_t>(size - done, kFlashPageSize);
    const std::span<uint8_t> part(page_.data(), n);
    seams_.flash.read(start + done, part);
    seams_.sha256.add(part);
    done += n;
    if (done % kFlashSectorSize == 0) seams_.watchdog.feed();
  }
  seams_.watchdog.feed();
  return seams_.sha256.finish() == held_.header.imageHash;
}

bool UpdateSession::programAndVerify(uint32_t offset, const FlashPage& page) {
  seams_.watchdog.feed();
  const bool programmed = seams_.flash.programPage(offset, page);
  seams_.watchdog.feed();
  if (!programmed) return false;
  // A flash that took the command but kept other bits is caught here, not at the next boot.
  FlashPage back{};
  seams_.flash.read(offset, back);
  return back == page;
}

bool UpdateSession::eraseSector(uint32_t offset) {
  seams_.watchdog.feed();
  const bool erased = seams_.flash.eraseSector(offset);
  seams_.watchdog.feed();
  return erased;
}

void UpdateSession::reply(FrameType type, uint8_t sequence, std::span<const uint8_t> payload) {
  const size_t n = encodeFrame(type, sequence, payload, out_);
  seams_.link.send(std::span<const uint8_t>(out_.data(), n));
}

void UpdateSession::refuse(uint8_t sequence, RefusalReason reason) {
  const RefusalBytes payload = serializeRefusal(Refusal{reason, heldBytes()});
  reply(FrameType::Refused, sequence, payload);
}

}  // namespace orvane::update
