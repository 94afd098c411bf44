// orvane-update-test-node: the node's real update session and HELLO gate over TCP, with the
// strict fake flash, for testing a sender on the host (README.md beside this file).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "fake_flash.h"
#include "hello_gate.h"
#include "slot_choice.h"
#include "slot_inspection.h"
#include "socket_update_link.h"
#include "sodium_crypto.h"
#include "tcp_listener.h"
#include "update/version_text.h"
#include "update_session.h"

namespace {

using namespace orvane::update;

volatile std::sig_atomic_t stopRequested = 0;
void onStopSignal(int) {
  stopRequested = 1;
}

class SteadyClock final : public MillisecondClock {
 public:
  uint32_t nowMs() override {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
};

class CountingWatchdog final : public WatchdogFeed {
 public:
  void feed() override { ++feeds; }
  unsigned long feeds = 0;
};

// The ordinary path's minimal node: "1" answered with one fixed record, all else taken and
// ignored, as the sketch does with bytes it does not know.
class OrdinaryAnswers final : public OrdinaryBytes {
 public:
  static constexpr std::string_view kRecord = "21.5,45.0,1013,0,0,0";
  explicit OrdinaryAnswers(int fd) : fd_(fd) {}
  void take(uint8_t byte) override {
    if (byte == '1') (void)::send(fd_, kRecord.data(), kRecord.size(), MSG_NOSIGNAL);
  }

 private:
  int fd_;
};

bool readPublicKey(const std::string& path, PublicKey& key, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open public key " + path;
    return false;
  }
  char extra = 0;
  in.read(reinterpret_cast<char*>(key.data()), key.size());
  if (static_cast<size_t>(in.gcount()) != key.size() || in.read(&extra, 1)) {
    error = path + ": not a raw Ed25519 public key of 32 bytes";
    return false;
  }
  return true;
}

const char* endName(SessionEnd end) {
  switch (end) {
    case SessionEnd::Left:
      return "left";
    case SessionEnd::LinkDropped:
      return "link dropped";
    case SessionEnd::Idle:
      return "idle";
    case SessionEnd::Start:
      return "start";
  }
  return "?";
}

// What the boot stage would do at the restart START asks for: pick a slot, mark it tried, and
// run as the image it holds.
void restart(test_support::FakeFlash& flash, RunningImage& running) {
  SodiumSha256 sha;
  const uint32_t b = slotBOffset(running.flashSize);
  ImageHeader headerA, headerB;
  const SlotFacts a = inspectSlot(
      flash, sha, {kSlotAOffset, running.flashSize, running.boardName, running.imageName},
      &headerA);
  const SlotFacts fb = inspectSlot(
      flash, sha, {b, running.flashSize, running.boardName, running.imageName}, &headerB);
  const BootChoice choice = chooseBootSlot(a, fb);
  if (choice.target == BootTarget::UsbBoot) {
    std::cout << "restarted: no slot is whole, staying as before" << std::endl;
    return;
  }
  const bool isA = choice.target == BootTarget::SlotA;
  const uint32_t slot = isA ? kSlotAOffset : b;
  if (choice.markTried) {
    const FlashPage trial = makeTrialPage();
    flash.programPage(slot + kTrialPageOffset, trial);
  }
  const ImageHeader& h = isA ? headerA : headerB;
  running.slotOffset = slot;
  running.version = h.version;
  running.installSequence = isA ? a.installSequence : fb.installSequence;
  std::cout << "restarted: slot " << (isA ? "A" : "B") << " version " << versionText(h.version)
            << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The node's update session over TCP with a fake flash, for tests"};
  int port = 0;
  std::string keyPath, versionArg = "0.1.0", slotArg = "a", board = "pico_w", image = "Orvane",
                       flashPath;
  uint32_t installSequence = 1;
  uint32_t flashSize = 2 * 1024 * 1024;
  app.add_option("--port", port, "TCP port on 127.0.0.1 (0: a free one)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--public-key", keyPath, "raw 32-byte Ed25519 public key")->required();
  app.add_option("--version", versionArg, "running version MAJOR.MINOR.PATCH");
  app.add_option("--slot", slotArg, "running slot")->check(CLI::IsMember({"a", "b"}));
  app.add_option("--board", board, "board name");
  app.add_option("--image-name", image, "image name");
  app.add_option("--install-sequence", installSequence, "running slot's install sequence");
  app.add_option("--flash", flashPath,
                 "flash image file: loaded if it exists, saved after each session");
  app.add_option("--flash-size", flashSize, "flash size in bytes")
      ->check(CLI::Range(256u * 1024, 16u * 1024 * 1024));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  const std::optional<uint32_t> parsedVersion = parseVersion(versionArg);
  if (!parsedVersion) {
    std::cerr << "orvane-update-test-node: --version: expected MAJOR.MINOR.PATCH, got '"
              << versionArg << "'\n";
    return 2;
  }
  const uint32_t version = *parsedVersion;
  if (board.size() > kNameSize || image.size() > kNameSize) {
    std::cerr << "orvane-update-test-node: board and image names are at most 16 bytes\n";
    return 2;
  }
  if (flashSize % kFlashSectorSize != 0) {
    std::cerr << "orvane-update-test-node: --flash-size must be a multiple of 4096\n";
    return 2;
  }
  if (!sodiumReady()) {
    std::cerr << "orvane-update-test-node: libsodium cannot start\n";
    return 1;
  }
  PublicKey key{};
  std::string error;
  if (!readPublicKey(keyPath, key, error)) {
    std::cerr << "orvane-update-test-node: " << error << "\n";
    return 2;
  }
  test_support::FakeFlash flash(flashSize);
  if (!flashPath.empty() && std::ifstream(flashPath).good()) {
    if (const auto failed = flash.load(flashPath)) {
      std::cerr << "orvane-update-test-node: " << *failed << "\n";
      return 2;
    }
  }
  RunningImage running;
  running.version = version;
  running.flashSize = flashSize;
  running.slotOffset = slotArg == "a" ? kSlotAOffset : slotBOffset(flashSize);
  running.installSequence = installSequence;
  running.boardName = makeName(board);
  running.imageName = makeName(image);

  std::signal(SIGTERM, onStopSignal);
  std::signal(SIGINT, onStopSignal);
  test_support::TcpListener listener(static_cast<uint16_t>(port), 4);
  if (!listener.listening()) {
    std::cerr << "orvane-update-test-node: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cout << "listening on 127.0.0.1:" << listener.port() << std::endl;

  SteadyClock clock;
  CountingWatchdog watchdog;
  SodiumSha256 sha;
  SodiumSignatureCheck signatures(key);
  // One session for the process's life: what it holds survives a dropped connection, as RAM
  // does on the chip, and goes with a restart.
  std::optional<UpdateSession> session;
  int faultsReported = 0;
  const auto save = [&] {
    for (size_t i = static_cast<size_t>(faultsReported); i < flash.faults().size(); ++i)
      std::cerr << "orvane-update-test-node: flash fault: " << flash.faults()[i] << "\n";
    faultsReported = static_cast<int>(flash.faults().size());
    if (flashPath.empty()) return;
    if (const auto failed = flash.save(flashPath))
      std::cerr << "orvane-update-test-node: " << *failed << "\n";
  };
  test_support::SocketUpdateLink link;
  const auto makeSession = [&] {
    session.emplace(UpdateSeams{flash, sha, signatures, link, clock, watchdog}, running);
  };
  makeSession();
  while (!stopRequested) {
    const int fd = listener.accept(200);
    if (fd < 0) continue;
    link.attach(fd);
    OrdinaryAnswers answers(fd);
    HelloGate gate(answers);
    std::vector<uint8_t> unread;
    while (link.connected() && !stopRequested) {
      if (unread.empty()) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 10);
        gate.poll(clock.nowMs());
        if (ready <= 0) continue;
        uint8_t buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        unread.assign(buffer, buffer + n);
      }
      std::vector<uint8_t> bytes;
      bytes.swap(unread);
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (!gate.feed(bytes[i], clock.nowMs())) continue;
        link.pushBack(std::span<const uint8_t>(bytes.data() + i + 1, bytes.size() - i - 1));
        const SessionEnd end = session->run(gate.helloSequence());
        std::cout << "session ended: " << endName(end) << ", held " << session->heldBytes()
                  << " bytes" << std::endl;
        if (end == SessionEnd::Start) {
          restart(flash, running);
          makeSession();  // a restart loses what RAM held
        }
        save();
        unread = link.takePending();
        break;
      }
    }
    link.attach(-1);
    ::close(fd);
  }
  save();
  return 0;
}
