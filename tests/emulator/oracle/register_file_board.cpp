#include "register_file_board.h"

#include <Arduino.h>

#include <cstdio>
#include <cstdlib>

#include "backend.h"

namespace {

constexpr size_t kPins = 30;

struct BoardState {
  oracle::Session session;
  std::array<uint8_t, 256> registers{};
  uint8_t pointer = 0;
  std::array<PinStatus, kPins> levels{};
  platform::ReceiveRing* ring = nullptr;
  size_t clientBytesFed = 0;
  std::string sent;
};

BoardState board;

bool sensorAnswers(uint8_t address) {
  return board.session.sensorPresent && address == board.session.sensorAddress;
}

}  // namespace

namespace platform {

void panic(const char* message) {
  std::fprintf(stderr, "record oracle: the node stopped: %s\n", message);
  std::exit(1);
}

namespace i2c {

void begin(uint8_t, uint8_t, uint8_t, uint32_t) {}

constexpr uint8_t kAddressNack = 2;

uint8_t write(uint8_t, uint8_t address, const uint8_t* data, size_t length, bool) {
  if (!sensorAnswers(address)) return kAddressNack;
  // Register address, then (register, value) pairs: the sensor does not auto-increment writes.
  for (size_t i = 0; i < length; ++i) {
    if (i % 2 == 0) {
      board.pointer = data[i];
    } else {
      board.registers[board.pointer] = data[i];
    }
  }
  return 0;
}

size_t read(uint8_t, uint8_t address, uint8_t* buffer, size_t length, bool) {
  if (!sensorAnswers(address)) return 0;
  for (size_t i = 0; i < length; ++i) buffer[i] = board.registers[board.pointer++];
  return length;
}

}  // namespace i2c

namespace console {
bool isOpen() {
  return false;
}
size_t offer(const uint8_t*, size_t length) {
  return length;
}
void waitWritable(uint32_t) {}
}  // namespace console

namespace bt {

void start(ReceiveRing& ring) {
  board.ring = &ring;
}

// Hands the client's bytes over one at a time, so each command is finished before the next
// arrives, as on a link far slower than the node.
void service(ReceiveRing& ring, bool) {
  const std::string& bytes = board.session.clientBytes;
  if (ring.empty() && board.clientBytesFed < bytes.size()) {
    ring.push(static_cast<uint8_t>(bytes[board.clientBytesFed++]));
  }
}

bool connected() {
  return true;
}

void send(const uint8_t* data, size_t length) {
  board.sent.append(reinterpret_cast<const char*>(data), length);
}

}  // namespace bt

}  // namespace platform

void pinMode(pin_size_t pin, PinMode) {
  if (pin < kPins) board.levels[pin] = LOW;
}
void digitalWrite(pin_size_t pin, PinStatus level) {
  if (pin < kPins) board.levels[pin] = level;
}
PinStatus digitalRead(pin_size_t pin) {
  return pin < kPins ? board.levels[pin] : LOW;
}

// Time stands still: nothing the application does depends on it but start-up waits.
unsigned long millis() {
  return 0;
}
unsigned long micros() {
  return 0;
}
void delay(unsigned long) {}

// The session ends once every byte of the client's has been handed over and handled.
bool boardRunning() {
  return board.clientBytesFed < board.session.clientBytes.size() || !board.ring->empty();
}

namespace oracle {

std::string run(const Session& session) {
  board.session = session;
  board.registers = session.sensorRegisters;
  setup();
  while (boardRunning()) loop();
  return board.sent;
}

}  // namespace oracle
