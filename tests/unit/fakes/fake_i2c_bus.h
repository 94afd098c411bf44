// One I2C target on a fake bus: a 256-byte register file with the BME280's addressing (the
// first byte of a write sets the register pointer, then (register, value) pairs; reads
// auto-increment), a log of the register writes and burst reads, and faults to inject.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace fakes {

class FakeI2cBus {
 public:
  struct RegisterWrite {
    uint8_t reg;
    uint8_t value;
    uint8_t ctrlMeasBefore;  // 0xF4 as it was when the write arrived
    bool operator==(const RegisterWrite&) const = default;
  };
  struct BurstRead {
    uint8_t firstRegister;
    size_t length;
    bool operator==(const BurstRead&) const = default;
  };
  enum class Fault : uint8_t {
    AddressNack,  // the register pointer write is not acknowledged
    ShortRead,    // the read returns one byte fewer than asked
    NothingRead,  // the read returns no bytes
  };

  static FakeI2cBus& instance();

  // No device answers until attach().
  void reset();
  // A chip at `address` with the BME280's reset values and the given id.
  void attach(uint8_t address, uint8_t chipId);

  bool present = false;
  uint8_t address = 0;
  std::array<uint8_t, 256> registers{};
  std::vector<RegisterWrite> writes;
  std::vector<BurstRead> reads;
  // Faults keyed by the register a read starts at.
  std::map<uint8_t, Fault> readFaults;
  // Register writes from this index on (0-based, in arrival order) are not acknowledged.
  size_t failWritesFrom = SIZE_MAX;
  // Fake time of the first transaction that reached the bus; -1 while none has.
  long firstTransactionAtMs = -1;

  // Used by the seam functions.
  uint8_t pointer = 0;
};

}  // namespace fakes
