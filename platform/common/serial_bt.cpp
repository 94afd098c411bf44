#include <SerialBT.h>

#include "backend.h"

BluetoothSerial SerialBT;

namespace {
platform::ReceiveRing receiveRing;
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

int BluetoothSerial::available() {
  if (!started_) return 0;
  platform::bt::service(receiveRing, receiveRing.empty());
  return static_cast<int>(receiveRing.size());
}

int BluetoothSerial::read() {
  if (!started_) return -1;
  if (receiveRing.empty()) platform::bt::service(receiveRing, false);
  return receiveRing.pop();
}

size_t BluetoothSerial::write(const uint8_t* buffer, size_t length) {
  if (!started_ || !platform::bt::connected()) return 0;
  platform::bt::send(buffer, length);
  return length;
}
