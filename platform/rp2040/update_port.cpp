// Update mode on the chip: the core's update session over the Bluetooth UART, the flash writer,
// libsodium and the watchdog. While it runs the UART's interrupt fills a buffer big enough for
// a whole frame instead of the 31-byte ring, the outputs stay as they are and no command byte
// is answered.
#include <Arduino.h>
#include <sodium/crypto_sign_ed25519.h>

#include "backend.h"
#include "chip_watchdog.h"
#include "flash_writer.h"
#include "idle.h"
#include "image_signing_public_key.h"
#include "orvane_version.h"
#include "registers/watchdog.h"
#include "running_slot.h"
#include "sodium_sha256.h"
#include "startup/image_name.h"
#include "time_base.h"
#include "update_receive.h"
#include "update_session.h"

namespace platform::bt {
namespace {

using namespace orvane::update;
using namespace platform::rp2040;

constexpr uint32_t kFlashBytes = ORVANE_FLASH_KIB * 1024u;

class ChipFlash final : public Flash {
 public:
  void read(uint32_t offset, std::span<uint8_t> out) override {
    flash::read(offset, out.data(), out.size());
  }
  bool eraseSector(uint32_t offset) override {
    return flash::eraseSector(offset, kFlashBytes) == flash::WriteResult::Done;
  }
  bool programPage(uint32_t offset, std::span<const uint8_t, kFlashPageSize> bytes) override {
    return flash::programPage(offset, bytes.data(), kFlashBytes) == flash::WriteResult::Done;
  }
};

// Only the public key is in the image: it lets the node tell the build tree's images from any
// other, and gives nobody the means to sign one.
class SodiumSignatures final : public SignatureCheck {
 public:
  bool verify(const Signature& signature, std::span<const uint8_t> message) override {
    return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(),
                                               image_signing::kPublicKey.data()) == 0;
  }
};

class UartLink final : public UpdateLink {
 public:
  size_t receive(std::span<uint8_t> out, uint32_t timeoutMs) override {
    const uint64_t deadline = microsecondsSinceBoot() + uint64_t{timeoutMs} * 1000;
    for (;;) {
      const size_t taken = update_receive::take(out);
      if (taken > 0 || microsecondsSinceBoot() >= deadline || !platform::bt::connected()) {
        return taken;
      }
      armDeadlineWake(deadline);
      sleepUnless([deadline] {
        return update_receive::waiting() || microsecondsSinceBoot() >= deadline ||
               !platform::bt::connected();
      });
    }
  }
  void send(std::span<const uint8_t> bytes) override {
    platform::bt::send(bytes.data(), bytes.size());
  }
  bool connected() override { return platform::bt::connected(); }
};

class Clock final : public MillisecondClock {
 public:
  uint32_t nowMs() override { return static_cast<uint32_t>(millis()); }
};

class Watchdog final : public WatchdogFeed {
 public:
  void feed() override { feedWatchdog(); }
};

RunningImage runningImage() {
  RunningImage running;
  running.version = ORVANE_VERSION_NUMBER;
  running.slotOffset = runningSlotOffset().value_or(kSlotAOffset);
  running.boardName = makeName(ORVANE_BOARD_NAME);
  running.imageName = makeName(orvane_image_name);
  running.flashSize = kFlashBytes;
  FlashPage page{};
  flash::read(running.slotOffset + kHeaderPageOffset, page.data(), page.size());
  running.installSequence = installSequenceOf(page).value_or(0);
  return running;
}

ChipFlash chipFlash;
SodiumSha256 sha256;
SodiumSignatures signatures;
UartLink uartLink;
Clock clock;
Watchdog watchdogFeed;

// Kept across sessions, so a HELLO after a dropped link finds what was received.
UpdateSession& session() {
  static UpdateSession instance(
      UpdateSeams{chipFlash, sha256, signatures, uartLink, clock, watchdogFeed}, runningImage());
  return instance;
}

// The boot stage picks the slot at the next start; the watchdog's restart keeps the module's
// memo, so the module is not set up again.
[[noreturn]] void restartChip() {
  setBits(watchdog::CTRL, watchdog::CTRL_TRIGGER);
  for (;;) {
  }
}

}  // namespace

void serveUpdate(uint8_t helloSequence) {
  update_receive::begin();
  const SessionEnd end = session().run(helloSequence);
  update_receive::end();
  if (end == SessionEnd::Start) restartChip();
}

}  // namespace platform::bt
