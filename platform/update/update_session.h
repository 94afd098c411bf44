// The node's side of an update, from the HELLO that entered update mode until it leaves: the
// header checked before anything is erased, the image written in order into the free slot,
// its hash checked, the header page programmed last. What has arrived is held in RAM (not
// across a reset), so a peer that lost its link resumes where it left off.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "seams.h"
#include "update/frame.h"
#include "update/messages.h"
#include "update/slot_pages.h"

namespace orvane::update {

struct UpdateSeams {
  Flash& flash;
  Sha256& sha256;
  SignatureCheck& signatures;
  UpdateLink& link;
  MillisecondClock& clock;
  WatchdogFeed& watchdog;
};

enum class SessionEnd : uint8_t {
  Left,         // LEAVE: the peer is done for now
  LinkDropped,  // the link's connection went
  Idle,         // 10 s without a good frame
  Start,        // START answered: the caller restarts the chip so the boot stage picks the slot
};

class UpdateSession {
 public:
  static constexpr uint32_t kIdleMs = 10'000;
  // A frame begun and not continued for this long is dropped: the peer resends after 2 s.
  static constexpr uint32_t kStalledFrameMs = 1'000;
  // How long one wait for bytes lasts, so the watchdog is fed while the link is quiet.
  static constexpr uint32_t kReceiveSliceMs = 20;

  UpdateSession(const UpdateSeams& seams, const RunningImage& running)
      : seams_(seams), running_(running) {}

  // Update mode, entered on a HELLO with this sequence (already consumed by the gate): replies
  // to it, then serves the link until one of the ends above.
  SessionEnd run(uint8_t helloSequence);

  // What is held for a resume: bytes of the image written so far (0 if nothing is held).
  uint32_t heldBytes() const { return held_.active ? held_.nextOffset : 0; }
  bool heldIsFinished() const { return held_.active && held_.finished; }

 private:
  struct HeldTransfer {
    bool active = false;
    bool finished = false;  // hash checked, header page programmed
    ImageHeaderBytes headerBytes{};
    ImageHeader header{};
    uint32_t nextOffset = 0;
  };

  enum class Handled : uint8_t { Stay, Leave, Start };

  Handled handle(const FrameView& frame);
  void onHello(uint8_t sequence);
  void onHeader(uint8_t sequence, std::span<const uint8_t> payload);
  void onData(uint8_t sequence, std::span<const uint8_t> payload);
  void onFinish(uint8_t sequence);

  bool writeChunk(uint32_t offset, std::span<const uint8_t> bytes);
  bool imageHashMatches();
  bool programAndVerify(uint32_t offset, const FlashPage& page);
  bool eraseSector(uint32_t offset);

  void reply(FrameType type, uint8_t sequence, std::span<const uint8_t> payload = {});
  void refuse(uint8_t sequence, RefusalReason reason);

  uint32_t slotStart() const { return running_.freeSlotOffset(); }

  UpdateSeams seams_;
  RunningImage running_;
  HeldTransfer held_;
  FrameDecoder decoder_;
  std::array<uint8_t, kHelloReplySize + kFrameOverhead> out_{};
  FlashPage page_{};
};

}  // namespace orvane::update
