// What the update code is handed: narrow seams a chip backend, the boot stage or a test wires
// up. Nothing here knows a chip; offsets are from the start of flash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "update/image_header.h"
#include "update/slot_layout.h"

namespace orvane::update {

// Reading flash: all the boot stage's slot checks need.
class FlashReader {
 public:
  virtual void read(uint32_t offset, std::span<uint8_t> out) = 0;

 protected:
  ~FlashReader() = default;
};

// Erasing and programming as the flash chip does: a 4 KiB sector erased to 0xFF, a 256-byte
// page programmed (bits only cleared). False if the chip or its driver refused.
class Flash : public FlashReader {
 public:
  virtual bool eraseSector(uint32_t offset) = 0;
  virtual bool programPage(uint32_t offset, std::span<const uint8_t, kFlashPageSize> bytes) = 0;

 protected:
  ~Flash() = default;
};

// SHA-256 over bytes that come in pieces.
class Sha256 {
 public:
  virtual void start() = 0;
  virtual void add(std::span<const uint8_t> bytes) = 0;
  virtual ImageHash finish() = 0;

 protected:
  ~Sha256() = default;
};

// Ed25519 detached verification with the public key built into the node.
class SignatureCheck {
 public:
  virtual bool verify(const Signature& signature, std::span<const uint8_t> message) = 0;

 protected:
  ~SignatureCheck() = default;
};

// The node's serial link while in update mode.
class UpdateLink {
 public:
  // Waits at most `timeoutMs` for bytes; how many it put into `out` (0: none came in time).
  virtual size_t receive(std::span<uint8_t> out, uint32_t timeoutMs) = 0;
  virtual void send(std::span<const uint8_t> bytes) = 0;
  // False once the peer has gone (the module's connection state, a closed socket).
  virtual bool connected() = 0;

 protected:
  ~UpdateLink() = default;
};

class MillisecondClock {
 public:
  virtual uint32_t nowMs() = 0;

 protected:
  ~MillisecondClock() = default;
};

class WatchdogFeed {
 public:
  virtual void feed() = 0;

 protected:
  ~WatchdogFeed() = default;
};

// The image that is running, as it knows itself.
struct RunningImage {
  uint32_t version = 0;
  uint32_t slotOffset = kSlotAOffset;
  // The install sequence from its own slot's header page.
  uint32_t installSequence = 0;
  Name boardName{};
  Name imageName{};
  uint32_t flashSize = 2 * 1024 * 1024;

  uint32_t freeSlotOffset() const {
    return slotOffset == kSlotAOffset ? slotBOffset(flashSize) : kSlotAOffset;
  }
};

}  // namespace orvane::update
