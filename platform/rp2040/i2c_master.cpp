// I2C0 and I2C1 as bus masters, polled. Every wait is bounded: a missing device shows as an
// abort, a wedged bus as a timeout, a controller that will not stop as a bus error, and none
// of them can hang the node.
#include <initializer_list>

#include "backend.h"
#include "i2c_bus_recovery.h"
#include "i2c_timing.h"
#include "peripheral_reset.h"
#include "pin_mux.h"
#include "registers/i2c.h"
#include "registers/resets.h"
#include "time_base.h"

namespace platform::i2c {
namespace {

using namespace platform::rp2040;
namespace reg = platform::rp2040::i2c;

// Far longer than the 33 bytes the largest transfer takes at 100 kHz (about 3 ms), leaving room
// for a device that stretches the clock as long as SMBus allows.
constexpr uint64_t kTransferTimeoutUs = 25'000;
// Enabling, disabling and aborting finish within a byte time on a working bus.
constexpr uint64_t kControllerSettleUs = 1'000;
// No 7-bit address: the target must be written before the next transfer.
constexpr uint8_t kNoTarget = 0xFF;

struct Controller {
  RegisterAddress base;
  uint32_t resetBit;
  bool started = false;
  uint8_t target = kNoTarget;
};

Controller controllers[2] = {{reg::I2C0_BASE, resets::I2C0}, {reg::I2C1_BASE, resets::I2C1}};

RegisterAddress at(const Controller& c, RegisterAddress offset) {
  return c.base + offset;
}

uint32_t rawInterrupts(const Controller& c) {
  return readReg(at(c, reg::IC_RAW_INTR_STAT));
}

class Deadline {
 public:
  explicit Deadline(uint64_t us) : end_(microsecondsSinceBoot() + us) {}
  bool passed() const { return microsecondsSinceBoot() >= end_; }

 private:
  uint64_t end_;
};

// A controller asked to stop finishes the transfer it is in first; one whose bus is held can
// stay enabled. Says whether IC_ENABLE_STATUS followed in time.
[[nodiscard]] bool setEnabled(Controller& c, bool enabled) {
  writeReg(at(c, reg::IC_ENABLE), enabled ? reg::IC_ENABLE_ENABLE : 0);
  const Deadline deadline(kControllerSettleUs);
  for (;;) {
    const bool isEnabled =
        (readReg(at(c, reg::IC_ENABLE_STATUS)) & reg::IC_ENABLE_STATUS_IC_EN) != 0;
    if (isEnabled == enabled) return true;
    if (deadline.passed()) return false;
  }
}

// IC_TAR takes a write only while the controller is disabled; written while it is still
// enabled, the write is dropped and the transfer would go to the previous target. So a
// controller that cannot be disabled fails the transfer, and the target stays unknown until
// a later attempt gets it in.
I2cStatus selectTarget(Controller& c, uint8_t address) {
  if (c.target == address) return I2cStatus::Ok;
  c.target = kNoTarget;
  if (!setEnabled(c, false)) return I2cStatus::BusError;
  writeReg(at(c, reg::IC_TAR), address);
  if (!setEnabled(c, true)) return I2cStatus::BusError;
  c.target = address;
  return I2cStatus::Ok;
}

// After an abort the controller has flushed its FIFO and sends STOP by itself; let that
// finish so the next transfer starts on an idle bus.
uint32_t finishAbort(Controller& c) {
  const uint32_t source = readReg(at(c, reg::IC_TX_ABRT_SOURCE));
  (void)readReg(at(c, reg::IC_CLR_TX_ABRT));
  const Deadline deadline(kControllerSettleUs);
  while ((rawInterrupts(c) & reg::IC_RAW_INTR_STAT_STOP_DET) == 0 && !deadline.passed()) {
  }
  (void)readReg(at(c, reg::IC_CLR_STOP_DET));
  return source;
}

I2cStatus abortStatus(uint32_t source) {
  if ((source & reg::IC_TX_ABRT_SOURCE_ABRT_7B_ADDR_NOACK) != 0) return I2cStatus::AddressNack;
  if ((source & reg::IC_TX_ABRT_SOURCE_ABRT_TXDATA_NOACK) != 0) return I2cStatus::DataNack;
  return I2cStatus::BusError;
}

// A transfer that never finished: abort it from our side and start the controller afresh. If
// the bus is still held the controller may not stop; the next transfer then has to get the
// target in again, and fails cleanly if it still cannot.
void recoverFromTimeout(Controller& c) {
  writeReg(at(c, reg::IC_ENABLE), reg::IC_ENABLE_ENABLE | reg::IC_ENABLE_ABORT);
  const Deadline deadline(kControllerSettleUs);
  while ((readReg(at(c, reg::IC_ENABLE)) & reg::IC_ENABLE_ABORT) != 0 && !deadline.passed()) {
  }
  (void)readReg(at(c, reg::IC_CLR_INTR));
  const bool restarted = setEnabled(c, false) && setEnabled(c, true);
  if (!restarted) c.target = kNoTarget;
}

// Command `index` of a transfer of `tx` then `rxLength` reads: the read that follows written
// bytes begins with a repeated START, and the last command ends with STOP.
uint32_t command(std::span<const uint8_t> tx, size_t rxLength, size_t index) {
  uint32_t word = index < tx.size() ? tx[index] : reg::IC_DATA_CMD_CMD_READ;
  if (index == tx.size() && !tx.empty()) word |= reg::IC_DATA_CMD_RESTART;
  if (index + 1 == tx.size() + rxLength) word |= reg::IC_DATA_CMD_STOP;
  return word;
}

I2cStatus transfer(Controller& c, uint8_t address, std::span<const uint8_t> tx,
                   std::span<uint8_t> rx) {
  if (const I2cStatus selected = selectTarget(c, address); selected != I2cStatus::Ok) {
    return selected;
  }
  (void)readReg(at(c, reg::IC_CLR_TX_ABRT));
  (void)readReg(at(c, reg::IC_CLR_STOP_DET));

  const size_t commands = tx.size() + rx.size();
  const Deadline deadline(kTransferTimeoutUs);
  size_t queued = 0;
  size_t received = 0;
  for (;;) {
    const uint32_t raw = rawInterrupts(c);
    if ((raw & reg::IC_RAW_INTR_STAT_TX_ABRT) != 0) return abortStatus(finishAbort(c));
    if (queued == commands && received == rx.size() &&
        (raw & reg::IC_RAW_INTR_STAT_STOP_DET) != 0) {
      break;
    }
    bool progressed = false;
    if (queued < commands && (readReg(at(c, reg::IC_STATUS)) & reg::IC_STATUS_TFNF) != 0) {
      writeReg(at(c, reg::IC_DATA_CMD), command(tx, rx.size(), queued));
      ++queued;
      progressed = true;
    }
    if (received < rx.size() && readReg(at(c, reg::IC_RXFLR)) > 0) {
      rx[received++] =
          static_cast<uint8_t>(reg::IC_DATA_CMD_DAT.of(readReg(at(c, reg::IC_DATA_CMD))));
      progressed = true;
    }
    if (!progressed && deadline.passed()) {
      recoverFromTimeout(c);
      return I2cStatus::Timeout;
    }
  }
  (void)readReg(at(c, reg::IC_CLR_STOP_DET));
  return I2cStatus::Ok;
}

Controller* startedController(uint8_t controller) {
  if (controller >= 2 || !controllers[controller].started) return nullptr;
  return &controllers[controller];
}

}  // namespace

void begin(uint8_t controller, uint8_t sdaPin, uint8_t sclPin, uint32_t clockHz) {
  if (controller >= 2) platform::panic("i2c: no such controller");
  if (clockHz == 0 || clockHz > kStandardModeMaxHz) {
    platform::panic("i2c: only standard mode (up to 100 kHz) is supported");
  }
  Controller& c = controllers[controller];
  resetPeripherals(c.resetBit);

  // Fresh out of reset the controller is disabled, so IC_CON and the timing take these writes.
  writeReg(at(c, reg::IC_ENABLE), 0);
  writeReg(at(c, reg::IC_CON), reg::IC_CON_MASTER_MODE |
                                   reg::IC_CON_SPEED(reg::IC_CON_SPEED_STANDARD) |
                                   reg::IC_CON_IC_RESTART_EN | reg::IC_CON_IC_SLAVE_DISABLE |
                                   reg::IC_CON_TX_EMPTY_CTRL);
  writeReg(at(c, reg::IC_TX_TL), 0);
  writeReg(at(c, reg::IC_RX_TL), 0);
  writeReg(at(c, reg::IC_INTR_MASK), 0);

  const I2cTiming timing = standardModeTiming(kSysClockHz, clockHz);
  writeReg(at(c, reg::IC_SS_SCL_HCNT), timing.hcnt);
  writeReg(at(c, reg::IC_SS_SCL_LCNT), timing.lcnt);
  writeReg(at(c, reg::IC_FS_SPKLEN), timing.spklen);
  writeReg(at(c, reg::IC_SDA_HOLD), reg::IC_SDA_HOLD_IC_SDA_TX_HOLD(timing.sdaHold));

  c.target = kNoTarget;
  // Just out of reset nothing is on the bus, so the controller follows at once; a transfer that
  // found it otherwise would report it.
  (void)setEnabled(c, true);

  // A device still holding SDA from before our reset is let go first. Open-drain is then the
  // controller's doing; the pad only adds the pull-up.
  (void)recoverI2cBus(sdaPin, sclPin);
  for (const uint8_t pin : {sdaPin, sclPin}) {
    configurePad(pin, kPadBase | pads_bank0::GPIO_PUE);
    selectFunction(pin, io_bank0::FUNCSEL_I2C);
  }
  c.started = true;
}

I2cStatus write(uint8_t controller, uint8_t address, std::span<const uint8_t> bytes) {
  Controller* c = startedController(controller);
  if (c == nullptr) return I2cStatus::BusError;
  if (bytes.empty()) {
    // The controller cannot send an address without data; a one-byte read answers the same
    // question (is anyone there?) for a bus scan.
    uint8_t ignored = 0;
    return transfer(*c, address, {}, std::span<uint8_t>(&ignored, 1));
  }
  return transfer(*c, address, bytes, {});
}

I2cStatus writeRead(uint8_t controller, uint8_t address, std::span<const uint8_t> tx,
                    std::span<uint8_t> rx) {
  Controller* c = startedController(controller);
  if (c == nullptr) return I2cStatus::BusError;
  if (rx.empty()) return write(controller, address, tx);
  return transfer(*c, address, tx, rx);
}

}  // namespace platform::i2c
