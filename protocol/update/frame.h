// Frames on the link, both ways: preamble 00 F0 4F 55, type, sequence, payload length (at most
// 512), payload, CRC-32 over type .. payload. A decoder fed one byte at a time, and the
// matcher the ordinary receive path uses to hold back what may still be a HELLO.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crc32.h"
#include "little_endian.h"

namespace orvane::update {

inline constexpr std::array<uint8_t, 4> kFramePreamble = {0x00, 0xF0, 0x4F, 0x55};
inline constexpr size_t kFrameHeadSize = 8;  // preamble, type, sequence, length
inline constexpr size_t kFrameCrcSize = 4;
inline constexpr size_t kFrameOverhead = kFrameHeadSize + kFrameCrcSize;
inline constexpr size_t kMaxFramePayload = 512;
inline constexpr size_t kMaxFrameSize = kMaxFramePayload + kFrameOverhead;

enum class FrameType : uint8_t {
  Hello = 0x01,
  Header = 0x02,
  Data = 0x03,
  Finish = 0x04,
  Start = 0x05,
  Leave = 0x06,
  HelloReply = 0x81,
  Accept = 0x82,
  Ack = 0x83,
  Done = 0x84,
  Starting = 0x85,
  Left = 0x86,
  Refused = 0x8F,
};

// Writes the whole frame into `out`; its size, or 0 if the payload is too long or `out` too
// small.
constexpr size_t encodeFrame(FrameType type, uint8_t sequence, std::span<const uint8_t> payload,
                             std::span<uint8_t> out) {
  if (payload.size() > kMaxFramePayload) return 0;
  const size_t size = payload.size() + kFrameOverhead;
  if (out.size() < size) return 0;
  for (size_t i = 0; i < kFramePreamble.size(); ++i) out[i] = kFramePreamble[i];
  out[4] = static_cast<uint8_t>(type);
  out[5] = sequence;
  storeLe16(&out[6], static_cast<uint16_t>(payload.size()));
  for (size_t i = 0; i < payload.size(); ++i) out[kFrameHeadSize + i] = payload[i];
  const uint32_t crc = crc32(std::span<const uint8_t>(&out[4], 4 + payload.size()));
  storeLe32(&out[kFrameHeadSize + payload.size()], crc);
  return size;
}

struct FrameView {
  uint8_t type;  // as received: a peer may send a type this side does not know
  uint8_t sequence;
  std::span<const uint8_t> payload;
};

// Takes bytes one at a time and tells whether they are still on the way to a frame, make one,
// or are not one. After Complete or a refusal it starts afresh with the next byte, except that
// a refused byte 0x00 is kept as the possible start of the next frame, so a frame right after
// noise is still found.
template <size_t MaxPayload>
class BasicFrameDecoder {
 public:
  enum class Step : uint8_t {
    Prefix,       // the bytes so far begin a frame; more are needed
    Complete,     // a whole frame with a good CRC: frame() until the next feed
    NotAFrame,    // the bytes since the last start cannot begin a frame
    TooLong,      // the length field is above MaxPayload
    BadCrc,       // a whole frame, but its CRC does not hold
  };

  Step feed(uint8_t byte) {
    if (done_) reset();
    if (position_ < kFramePreamble.size()) {
      if (byte != kFramePreamble[position_]) {
        reset();
        if (byte == kFramePreamble[0]) position_ = 1;
        return Step::NotAFrame;
      }
      ++position_;
      return Step::Prefix;
    }
    if (position_ < kFrameHeadSize) {
      head_[position_ - kFramePreamble.size()] = byte;
      crc_.add(byte);
      ++position_;
      if (position_ == kFrameHeadSize) {
        length_ = loadLe16(&head_[2]);
        if (length_ > MaxPayload) {
          reset();
          if (byte == kFramePreamble[0]) position_ = 1;
          return Step::TooLong;
        }
      }
      return Step::Prefix;
    }
    const size_t inBody = position_ - kFrameHeadSize;
    ++position_;
    if (inBody < length_) {
      payload_[inBody] = byte;
      crc_.add(byte);
      return Step::Prefix;
    }
    const size_t inCrc = inBody - length_;
    crcBytes_[inCrc] = byte;
    if (inCrc + 1 < kFrameCrcSize) return Step::Prefix;
    done_ = true;
    return loadLe32(crcBytes_.data()) == crc_.value() ? Step::Complete : Step::BadCrc;
  }

  // Valid only right after feed() said Complete (or BadCrc, to read what arrived).
  FrameView frame() const {
    return FrameView{head_[0], head_[1], std::span<const uint8_t>(payload_.data(), length_)};
  }

  // Between bytes: a frame is under way (a peer that stops mid-frame leaves one).
  bool midFrame() const { return position_ > 0 && !done_; }

  void reset() {
    position_ = 0;
    length_ = 0;
    done_ = false;
    crc_ = Crc32{};
  }

 private:
  size_t position_ = 0;
  size_t length_ = 0;
  bool done_ = false;
  Crc32 crc_;
  std::array<uint8_t, 4> head_{};  // type, sequence, length
  std::array<uint8_t, MaxPayload> payload_{};
  std::array<uint8_t, kFrameCrcSize> crcBytes_{};
};

using FrameDecoder = BasicFrameDecoder<kMaxFramePayload>;

// --- HELLO: the one frame that takes a node out of its ordinary mode.
inline constexpr std::array<uint8_t, 8> kHelloPayload = {'O', 'R', 'V', 'U', 'P', 'D', 'A', 'T'};
inline constexpr size_t kHelloFrameSize = kHelloPayload.size() + kFrameOverhead;

// Whether bytes received in ordinary mode are still a prefix of a whole HELLO, needing no
// buffer of its own: every byte but the sequence and the CRC is fixed, and the CRC is known
// once the payload has passed, so a wrong CRC byte ends the match at once.
class HelloMatcher {
 public:
  enum class Step : uint8_t { Prefix, Hello, NoMatch };

  Step feed(uint8_t byte) {
    const size_t at = position_;
    if (at == 5) {
      sequence_ = byte;
      crc_.add(byte);
    } else if (at < kFrameHeadSize + kHelloPayload.size()) {
      if (byte != expectedFixed(at)) return mismatch();
      if (at >= 4) crc_.add(byte);
    } else {
      const uint32_t crc = crc_.value();
      if (byte != static_cast<uint8_t>(crc >> (8 * (at - kFrameHeadSize - kHelloPayload.size()))))
        return mismatch();
    }
    ++position_;
    if (position_ == kHelloFrameSize) {
      reset();
      return Step::Hello;
    }
    return Step::Prefix;
  }

  // The sequence of the HELLO just matched (or the one under way).
  uint8_t sequence() const { return sequence_; }
  size_t matched() const { return position_; }
  void reset() {
    position_ = 0;
    crc_ = Crc32{};
  }

 private:
  static constexpr uint8_t expectedFixed(size_t at) {
    if (at < 4) return kFramePreamble[at];
    if (at == 4) return static_cast<uint8_t>(FrameType::Hello);
    if (at == 6) return static_cast<uint8_t>(kHelloPayload.size());
    if (at == 7) return 0;
    return kHelloPayload[at - kFrameHeadSize];
  }
  Step mismatch() {
    reset();
    return Step::NoMatch;
  }

  size_t position_ = 0;
  uint8_t sequence_ = 0;
  Crc32 crc_;
};

}  // namespace orvane::update
