// A simulated I2C bus: targets attached at 7-bit addresses, each transfer routed to the one at
// its address, and the faults that belong to the bus rather than to any chip on it. A driver
// takes it as its I2cBus; the virtual board has one per controller, and tests build one with
// just the targets they need.
//
// - Nobody at an address: the address is not acknowledged.
// - A held line (a device or a short pulling SDA low): every transfer times out and reaches
//   nobody.
// - A NACK from the Nth write on: write transfers from that one on have their first data byte
//   refused, and the target takes nothing. Counted from 0 over the write transfers carrying
//   data that a target acknowledged; the pointer written ahead of a read is part of that read
//   and does not count.
// - A read cut short: a read whose write part ends in a given byte (a register pointer, to
//   the chips used here) fails with a given status after that write part has landed.
#pragma once

#include <I2cBus.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "i2c_target.h"

namespace i2c_emul {

class SimulatedI2cBus final : public I2cBus {
 public:
  // The board's time in microseconds, handed to the targets with each message.
  using Clock = uint64_t (*)();

  struct Faults {
    bool nobodyAnswers = false;  // no address is acknowledged: a connector pulled, say
    bool lineHeld = false;
    size_t nackWritesFrom = SIZE_MAX;
    std::optional<uint8_t> failReadsAfter;
    I2cStatus readFailure = I2cStatus::Timeout;
  };

  static constexpr size_t kAddresses = 128;

  // One target per address; attaching again replaces it. Addresses beyond 7 bits are ignored.
  void attach(uint8_t address, I2cTarget& target);
  void detach(uint8_t address);
  void detachAll();
  I2cTarget* targetAt(uint8_t address) const;

  void setClock(Clock clock) { clock_ = clock; }

  Faults faults;

  I2cStatus write(uint8_t address, std::span<const uint8_t> bytes) override;
  I2cStatus writeRead(uint8_t address, std::span<const uint8_t> tx, std::span<uint8_t> rx) override;

 private:
  uint64_t now() const { return clock_ != nullptr ? clock_() : 0; }
  // The target that acknowledges `address`, or why nobody does.
  I2cTarget* answering(uint8_t address, I2cStatus& status) const;

  std::array<I2cTarget*, kAddresses> targets_{};
  Clock clock_ = nullptr;
  size_t writesAcknowledged_ = 0;
};

}  // namespace i2c_emul
