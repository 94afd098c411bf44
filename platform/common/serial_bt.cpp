#include <Arduino.h>
#include <SerialBT.h>

#include "backend.h"
#include "hello_gate.h"
#include "update_bytes.h"

BluetoothSerial SerialBT;

namespace {
platform::ReceiveRing receiveRing;
// Bytes pass the HELLO gate on their way from the ring to the application: everything but a
// whole HELLO reaches it unchanged and in order, a 0x00 and what follows a little later.
platform::ReleasedBytes releasedBytes;
orvane::update::HelloGate helloGate(releasedBytes);

// A byte leaves the ring only once the application has taken all that was released before it,
// so the ring stays the one buffer in front of the application: its 31 bytes and what it drops
// are as they were, and a backend that finds the ring empty knows the application has had
// every byte.
void passThroughGate() {
  for (int byte; releasedBytes.empty() && (byte = receiveRing.pop()) >= 0;) {
    if (helloGate.feed(static_cast<uint8_t>(byte), static_cast<uint32_t>(millis()))) {
      platform::bt::serveUpdate(helloGate.helloSequence());
    }
  }
  // Only a held byte needs the clock: on the host board reading it counts as the
  // application's work, and an application that only polls an empty port must let it sleep.
  if (helloGate.holding()) helloGate.poll(static_cast<uint32_t>(millis()));
}

bool nothingWaits() {
  return receiveRing.empty() && releasedBytes.empty() && !helloGate.holding();
}
}  // namespace

void BluetoothSerial::setPins(const BluetoothModulePins& pins) {
  pins_ = pins;
}

void BluetoothSerial::begin(unsigned long /*baud*/, uint16_t /*config*/) {
  if (started_) return;
  platform::bt::start(receiveRing, pins_);
  started_ = true;
}

BluetoothSerial::operator bool() const {
  return started_;
}

// Counts what read() hands over without waiting: the released bytes, then, while the gate
// holds nothing, the ring's bytes ahead of its first 0x00, which pass the gate as they are.
int BluetoothSerial::available() {
  if (!started_) return 0;
  if (!platform::bt::takesImageUpdates()) {
    platform::bt::service(receiveRing, receiveRing.empty());
    return static_cast<int>(receiveRing.size());
  }
  // What the ring holds already goes first, so the backend hears whether bytes still wait
  // behind the gate.
  passThroughGate();
  // With only held bytes left the application has nothing to do until they are due, so the
  // board may sleep until then, and a board whose clock moves only while it sleeps must.
  const bool onlyHeld = receiveRing.empty() && releasedBytes.empty() && helloGate.holding();
  platform::bt::service(receiveRing, nothingWaits() || onlyHeld,
                        onlyHeld ? helloGate.msUntilRelease(static_cast<uint32_t>(millis()))
                                 : platform::bt::kNoWakeLimit);
  passThroughGate();
  size_t ready = releasedBytes.size();
  if (!helloGate.holding()) ready += receiveRing.countBefore(0x00);
  return static_cast<int>(ready);
}

int BluetoothSerial::read() {
  if (!started_) return -1;
  if (!platform::bt::takesImageUpdates()) {
    if (receiveRing.empty()) platform::bt::service(receiveRing, false);
    return receiveRing.pop();
  }
  if (releasedBytes.empty()) {
    platform::bt::service(receiveRing, false);
    passThroughGate();
  }
  return releasedBytes.pop();
}

size_t BluetoothSerial::write(const uint8_t* buffer, size_t length) {
  if (!started_ || !platform::bt::connected()) return 0;
  platform::bt::send(buffer, length);
  return length;
}
