// The console's give-up rule, the same on every board: a write waits for the reader, but
// never longer than one second after the console last took any bytes. Once it has given up,
// output is dropped at once until the reader takes bytes again, so a stalled reader cannot
// stall the node.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class ConsoleWriter {
 public:
  static constexpr uint32_t kGiveUpMs = 1000;

  // Returns `length`: bytes that could not be delivered are dropped, never reported.
  size_t write(const uint8_t* data, size_t length);

  bool stalled() const { return stalled_; }

 private:
  // Returns false when it gave up before every byte was taken.
  bool deliver(const uint8_t* data, size_t length);

  bool stalled_ = false;
  // Output was dropped after a line had begun: the reader is owed its line end before
  // anything else, or the rest of the next line would be glued onto the fragment.
  bool lineCut_ = false;
  uint8_t lastDelivered_ = '\n';
  unsigned long lastProgressMs_ = 0;
  bool everProgressed_ = false;
};

}  // namespace platform
