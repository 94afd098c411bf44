/*
 * Implements the platform's I2C calls over one in-memory register file. write() sets the register
 * pointer or stores pairs, read() continues from that pointer, and both log what they did and
 * apply the faults a test has set. The state is one shared instance, so a test needs reset() to
 * drop what an earlier one left, then attach() to make a chip answer.
 */
#include "fake_i2c_bus.h"

#include <cstdlib>

#include "backend.h"
#include "fake_clock.h"

namespace fakes {
namespace {

constexpr uint8_t kRegChipId = 0xD0;
constexpr uint8_t kRegCtrlMeas = 0xF4;
constexpr uint8_t kNackAddress = 2;
constexpr uint8_t kNackData = 3;

// Runs before the address check, so a transfer to an absent device counts too.
void noteTransaction(FakeI2cBus& bus) {
  if (bus.firstTransactionAtMs < 0) bus.firstTransactionAtMs = static_cast<long>(clock::now());
}

}  // namespace

FakeI2cBus& FakeI2cBus::instance() {
  static FakeI2cBus bus;
  return bus;
}

void FakeI2cBus::reset() {
  *this = FakeI2cBus{};
}

void FakeI2cBus::attach(uint8_t deviceAddress, uint8_t chipId) {
  // The logs, faults and pointer stay as they were; reset() is what clears them.
  present = true;
  address = deviceAddress;
  registers.fill(0);
  registers[kRegChipId] = chipId;
  // Data registers after reset, before the first conversion.
  registers[0xF7] = 0x80;
  registers[0xFA] = 0x80;
  registers[0xFD] = 0x80;
}

}  // namespace fakes

namespace platform {

[[noreturn]] void panic(const char* /*message*/) {
  std::abort();
}

namespace i2c {

using fakes::FakeI2cBus;

void begin(uint8_t /*controller*/, uint8_t /*sdaPin*/, uint8_t /*sclPin*/, uint32_t /*clockHz*/) {}

uint8_t write(uint8_t /*controller*/, uint8_t address, const uint8_t* data, size_t length,
              bool /*sendStop*/) {
  FakeI2cBus& bus = FakeI2cBus::instance();
  fakes::noteTransaction(bus);
  if (!bus.present || address != bus.address) return fakes::kNackAddress;
  if (length == 0) return 0;
  if (length == 1) {
    const auto fault = bus.readFaults.find(data[0]);
    if (fault != bus.readFaults.end() && fault->second == FakeI2cBus::Fault::AddressNack) {
      return fakes::kNackAddress;
    }
    bus.pointer = data[0];
    return 0;
  }
  // Pairs leave the read pointer alone, and an odd last byte is dropped: length 3 stores one pair.
  for (size_t i = 0; i + 1 < length; i += 2) {
    if (bus.writes.size() >= bus.failWritesFrom) return fakes::kNackData;
    const uint8_t reg = data[i];
    bus.writes.push_back({reg, data[i + 1], bus.registers[fakes::kRegCtrlMeas]});
    bus.registers[reg] = data[i + 1];
  }
  return 0;
}

size_t read(uint8_t /*controller*/, uint8_t address, uint8_t* buffer, size_t length,
            bool /*sendStop*/) {
  FakeI2cBus& bus = FakeI2cBus::instance();
  fakes::noteTransaction(bus);
  if (!bus.present || address != bus.address) return 0;
  // Logged before faults apply, with the length asked for rather than delivered.
  bus.reads.push_back({bus.pointer, length});
  size_t delivered = length;
  const auto fault = bus.readFaults.find(bus.pointer);
  if (fault != bus.readFaults.end()) {
    if (fault->second == FakeI2cBus::Fault::ShortRead && length > 0) delivered = length - 1;
    if (fault->second == FakeI2cBus::Fault::NothingRead) delivered = 0;
  }
  // The 8-bit pointer wraps from 0xFF to 0x00, which keeps the index inside the 256 registers.
  for (size_t i = 0; i < delivered; ++i) buffer[i] = bus.registers[bus.pointer++];
  return delivered;
}

}  // namespace i2c
}  // namespace platform
