/*
 * Routes each transfer to the target at its address, after applying the faults set on the bus.
 * Both transfer kinds first ask answering() who acknowledges, and a null target ends them with its
 * status.
 */
#include "simulated_i2c_bus.h"

namespace i2c_emul {

// Keeps a bare pointer: the target must outlive its attachment.
void SimulatedI2cBus::attach(uint8_t address, I2cTarget& target) {
  if (address < kAddresses) targets_[address] = &target;
}

void SimulatedI2cBus::detach(uint8_t address) {
  if (address < kAddresses) targets_[address] = nullptr;
}

void SimulatedI2cBus::detachAll() {
  targets_.fill(nullptr);
}

I2cTarget* SimulatedI2cBus::targetAt(uint8_t address) const {
  return address < kAddresses ? targets_[address] : nullptr;
}

I2cTarget* SimulatedI2cBus::answering(uint8_t address, I2cStatus& status) const {
  // A held line outranks nobodyAnswers.
  if (faults.lineHeld) {
    status = I2cStatus::Timeout;
    return nullptr;
  }
  I2cTarget* target = faults.nobodyAnswers ? nullptr : targetAt(address);
  status = target == nullptr ? I2cStatus::AddressNack : I2cStatus::Ok;
  return target;
}

I2cStatus SimulatedI2cBus::write(uint8_t address, std::span<const uint8_t> bytes) {
  I2cStatus status = I2cStatus::Ok;
  I2cTarget* target = answering(address, status);
  // An empty write only probes the address and is not counted.
  if (target == nullptr || bytes.empty()) return status;
  // With nackWritesFrom at 2, writes 0 and 1 land; refusals leave the count alone, so later ones
  // fail too.
  if (writesAcknowledged_ >= faults.nackWritesFrom) return I2cStatus::DataNack;
  ++writesAcknowledged_;
  target->onWrite(bytes.data(), bytes.size(), now());
  return I2cStatus::Ok;
}

I2cStatus SimulatedI2cBus::writeRead(uint8_t address, std::span<const uint8_t> tx,
                                     std::span<uint8_t> rx) {
  I2cStatus status = I2cStatus::Ok;
  I2cTarget* target = answering(address, status);
  if (target == nullptr) return status;
  const uint64_t nowUs = now();
  if (!tx.empty()) target->onWrite(tx.data(), tx.size(), nowUs);
  // Checked after onWrite, so the target's pointer has already moved.
  if (!tx.empty() && faults.failReadsAfter == tx.back()) return faults.readFailure;
  target->onRead(rx.data(), rx.size(), nowUs);
  return I2cStatus::Ok;
}

}  // namespace i2c_emul
