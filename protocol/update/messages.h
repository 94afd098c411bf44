// The payloads of the update frames: what each side writes and reads inside a frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image_header.h"
#include "little_endian.h"
#include "slot_layout.h"

namespace orvane::update {

inline constexpr uint16_t kUpdateProtocolFormat = 1;
// Every DATA chunk but the last carries exactly this many bytes, at an offset that is a
// multiple of it: one flash page.
inline constexpr uint16_t kDataChunkSize = 256;
inline constexpr size_t kDataOffsetSize = 4;

enum class RefusalReason : uint8_t {
  BadSignature = 1,
  OtherBoard = 2,
  OtherImage = 3,
  NotNewer = 4,
  TooBig = 5,
  WrongSlot = 6,
  BadHeaderFormat = 7,
  NoHeaderAccepted = 8,
  DataOutOfOrder = 9,
  ImageHashMismatch = 10,
  FlashFailed = 11,
  BadFrame = 12,
};

// --- HELLO_REPLY
struct HelloReply {
  uint16_t format = kUpdateProtocolFormat;
  uint32_t runningVersion = 0;
  uint32_t runningSlotOffset = 0;
  uint32_t freeSlotOffset = 0;
  Name boardName{};
  Name imageName{};
  uint16_t largestChunk = kDataChunkSize;
  uint32_t heldBytes = 0;
  ImageHash heldImageHash{};

  bool operator==(const HelloReply&) const = default;
};

inline constexpr size_t kHelloReplySize = 2 + 4 + 4 + 4 + 16 + 16 + 2 + 4 + 32;
using HelloReplyBytes = std::array<uint8_t, kHelloReplySize>;

constexpr HelloReplyBytes serializeHelloReply(const HelloReply& reply) {
  HelloReplyBytes out{};
  storeLe16(&out[0], reply.format);
  storeLe32(&out[2], reply.runningVersion);
  storeLe32(&out[6], reply.runningSlotOffset);
  storeLe32(&out[10], reply.freeSlotOffset);
  for (size_t i = 0; i < kNameSize; ++i) {
    out[14 + i] = static_cast<uint8_t>(reply.boardName[i]);
    out[30 + i] = static_cast<uint8_t>(reply.imageName[i]);
  }
  storeLe16(&out[46], reply.largestChunk);
  storeLe32(&out[48], reply.heldBytes);
  for (size_t i = 0; i < kImageHashSize; ++i) out[52 + i] = reply.heldImageHash[i];
  return out;
}

constexpr std::optional<HelloReply> parseHelloReply(std::span<const uint8_t> payload) {
  if (payload.size() != kHelloReplySize) return std::nullopt;
  HelloReply reply;
  reply.format = loadLe16(&payload[0]);
  reply.runningVersion = loadLe32(&payload[2]);
  reply.runningSlotOffset = loadLe32(&payload[6]);
  reply.freeSlotOffset = loadLe32(&payload[10]);
  for (size_t i = 0; i < kNameSize; ++i) {
    reply.boardName[i] = static_cast<char>(payload[14 + i]);
    reply.imageName[i] = static_cast<char>(payload[30 + i]);
  }
  reply.largestChunk = loadLe16(&payload[46]);
  reply.heldBytes = loadLe32(&payload[48]);
  for (size_t i = 0; i < kImageHashSize; ++i) reply.heldImageHash[i] = payload[52 + i];
  return reply;
}

// --- ACCEPT and ACK: the next offset the node wants.
using OffsetBytes = std::array<uint8_t, 4>;

constexpr OffsetBytes serializeOffset(uint32_t nextOffset) {
  OffsetBytes out{};
  storeLe32(out.data(), nextOffset);
  return out;
}

constexpr std::optional<uint32_t> parseOffset(std::span<const uint8_t> payload) {
  if (payload.size() != 4) return std::nullopt;
  return loadLe32(payload.data());
}

// --- REFUSED: a reason and the next offset.
struct Refusal {
  RefusalReason reason;
  uint32_t nextOffset;

  bool operator==(const Refusal&) const = default;
};

using RefusalBytes = std::array<uint8_t, 5>;

constexpr RefusalBytes serializeRefusal(const Refusal& refusal) {
  RefusalBytes out{};
  out[0] = static_cast<uint8_t>(refusal.reason);
  storeLe32(&out[1], refusal.nextOffset);
  return out;
}

// The reason is taken as sent, known or not, so a peer can name one it has never heard of.
constexpr std::optional<Refusal> parseRefusal(std::span<const uint8_t> payload) {
  if (payload.size() != 5) return std::nullopt;
  return Refusal{static_cast<RefusalReason>(payload[0]), loadLe32(&payload[1])};
}

// --- DATA: an offset into the image, then 1..256 bytes. Offsets a multiple of the chunk size.
struct DataChunk {
  uint32_t offset;
  std::span<const uint8_t> bytes;
};

constexpr std::optional<DataChunk> parseDataChunk(std::span<const uint8_t> payload) {
  if (payload.size() <= kDataOffsetSize || payload.size() > kDataOffsetSize + kDataChunkSize)
    return std::nullopt;
  const uint32_t offset = loadLe32(payload.data());
  if (offset % kDataChunkSize != 0) return std::nullopt;
  return DataChunk{offset, payload.subspan(kDataOffsetSize)};
}

// Writes offset and bytes into `out`; the payload's size, or 0 if it does not fit or the chunk
// breaks the rules above.
constexpr size_t serializeDataChunk(uint32_t offset, std::span<const uint8_t> bytes,
                                    std::span<uint8_t> out) {
  if (bytes.empty() || bytes.size() > kDataChunkSize || offset % kDataChunkSize != 0) return 0;
  if (out.size() < kDataOffsetSize + bytes.size()) return 0;
  storeLe32(out.data(), offset);
  for (size_t i = 0; i < bytes.size(); ++i) out[kDataOffsetSize + i] = bytes[i];
  return kDataOffsetSize + bytes.size();
}

}  // namespace orvane::update
