#include "console_writer.h"

#include <Arduino.h>

#include "backend.h"

namespace platform {
namespace {
constexpr uint8_t kLineEnd[] = {'\r', '\n'};

bool startsWithLineEnd(const uint8_t* data) {
  return data[0] == '\r' || data[0] == '\n';
}
}  // namespace

size_t ConsoleWriter::write(const uint8_t* data, size_t length) {
  if (length == 0 || !console::isOpen()) return length;
  if (lineCut_ && !startsWithLineEnd(data) && !deliver(kLineEnd, sizeof kLineEnd)) {
    return length;
  }
  deliver(data, length);
  return length;
}

bool ConsoleWriter::deliver(const uint8_t* data, size_t length) {
  size_t sent = 0;
  while (sent < length) {
    const size_t taken = console::offer(data + sent, length - sent);
    const unsigned long now = millis();
    if (taken > 0) {
      sent += taken;
      lastDelivered_ = data[sent - 1];
      lastProgressMs_ = now;
      everProgressed_ = true;
      continue;
    }
    if (!everProgressed_) {
      lastProgressMs_ = now;
      everProgressed_ = true;
    }
    // Once given up, the last progress is over a second old, so this gives up again after
    // a single try: output is dropped at once until the reader makes room.
    const unsigned long waited = now - lastProgressMs_;
    if (waited >= kGiveUpMs) {
      stalled_ = true;
      lineCut_ = lastDelivered_ != '\n';
      return false;
    }
    console::waitWritable(static_cast<uint32_t>(kGiveUpMs - waited));
  }
  stalled_ = false;
  lineCut_ = false;
  return true;
}

}  // namespace platform
