#include "scripted_board.h"

#include <Arduino.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "backend.h"
#include "bme280_registers.h"
#include "emul/simulated_bme280.h"
#include "simulated_i2c_bus.h"

namespace {

constexpr size_t kPins = 30;

struct BoardState {
  oracle::Session session;
  bme280::emul::SimulatedBme280 sensor{0};
  i2c_emul::SimulatedI2cBus bus;
  std::array<PinStatus, kPins> levels{};
  platform::ReceiveRing* ring = nullptr;
  size_t clientBytesFed = 0;
  std::string sent;
};

BoardState board;

// The simulated chip with the session's calibration memory, chip id and data registers; the
// data are held as given, so every conversion reads them.
void attachSensor(const oracle::Session& session) {
  board.bus.detachAll();
  if (!session.sensorPresent) return;
  const auto& r = session.sensorRegisters;
  board.sensor = bme280::emul::SimulatedBme280(r[bme280::REG_ID]);
  board.bus.attach(session.sensorAddress, board.sensor);
  uint8_t block1[bme280::CALIB_BLOCK1_LENGTH];
  uint8_t block2[bme280::CALIB_BLOCK2_LENGTH];
  std::copy_n(r.begin() + bme280::REG_CALIB00, sizeof block1, block1);
  std::copy_n(r.begin() + bme280::REG_CALIB26, sizeof block2, block2);
  board.sensor.loadCalibrationMemory(block1, block2);
  bme280::emul::SimulatedBme280::DataRegisters data;
  std::copy_n(r.begin() + bme280::REG_PRESS_MSB, data.size(), data.begin());
  board.sensor.holdData(data);
}

}  // namespace

namespace platform {

void panic(const char* message) {
  std::fprintf(stderr, "record oracle: the node stopped: %s\n", message);
  std::exit(1);
}

// Every pin reaches every line: which pins the sketch names is the emulated chip's to check.
uint8_t gpioCount() {
  return kPins;
}

namespace i2c {

bool pinRoutable(uint8_t, uint8_t, Line) {
  return true;
}

void begin(uint8_t, uint8_t, uint8_t, uint32_t) {}

I2cStatus write(uint8_t, uint8_t address, std::span<const uint8_t> bytes) {
  return board.bus.write(address, bytes);
}

I2cStatus writeRead(uint8_t, uint8_t address, std::span<const uint8_t> tx, std::span<uint8_t> rx) {
  return board.bus.writeRead(address, tx, rx);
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

void start(ReceiveRing& ring, const BluetoothModulePins&) {
  board.ring = &ring;
}

// Hands the client's bytes over one at a time, so each command is finished before the next
// arrives, as on a link far slower than the node.
void service(ReceiveRing& ring, bool, uint32_t) {
  const std::string& bytes = board.session.clientBytes;
  if (ring.empty() && board.clientBytesFed < bytes.size()) {
    ring.push(static_cast<uint8_t>(bytes[board.clientBytesFed++]));
  }
}

// The oracle computes records; it takes no images, so no byte is held back.
bool takesImageUpdates() {
  return false;
}

bool connected() {
  return true;
}

void send(const uint8_t* data, size_t length) {
  board.sent.append(reinterpret_cast<const char*>(data), length);
}

// The scripted client never sends a HELLO; were one to come, the oracle takes no images.
void serveUpdate(uint8_t /*helloSequence*/) {}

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
  attachSensor(session);
  setup();
  while (boardRunning()) loop();
  return board.sent;
}

}  // namespace oracle
