#include "console_writer.h"

#include <Arduino.h>

#include "backend.h"

namespace platform {

size_t ConsoleWriter::write(const uint8_t* data, size_t length) {
  if (!console::isOpen()) return length;

  size_t sent = 0;
  if (stalled_) {
    // One try without waiting: if the reader has made room, the console is back.
    sent = console::offer(data, length);
    if (sent == 0) return length;
    stalled_ = false;
    lastProgressMs_ = millis();
    everProgressed_ = true;
  }

  while (sent < length) {
    const size_t taken = console::offer(data + sent, length - sent);
    const unsigned long now = millis();
    if (taken > 0) {
      sent += taken;
      lastProgressMs_ = now;
      everProgressed_ = true;
      continue;
    }
    if (!everProgressed_) {
      lastProgressMs_ = now;
      everProgressed_ = true;
    }
    const unsigned long waited = now - lastProgressMs_;
    if (waited >= kGiveUpMs) {
      stalled_ = true;
      break;
    }
    console::waitWritable(static_cast<uint32_t>(kGiveUpMs - waited));
  }
  return length;
}

}  // namespace platform
