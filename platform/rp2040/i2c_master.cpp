// I2C0 and I2C1 as bus masters, polled. Every wait is bounded: a missing device shows as an
// abort, a wedged bus as a timeout, and neither can hang the node.
#include <initializer_list>

#include "backend.h"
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

// endTransmission() codes.
constexpr uint8_t kOk = 0;
constexpr uint8_t kAddressNack = 2;
constexpr uint8_t kDataNack = 3;
constexpr uint8_t kOtherError = 4;
constexpr uint8_t kTimeout = 5;

// Far longer than the 33 bytes the largest transfer takes at 100 kHz (about 3 ms), leaving room
// for a device that stretches the clock as long as SMBus allows.
constexpr uint64_t kTransferTimeoutUs = 25'000;
// Enabling, disabling and aborting finish within a byte time on a working bus.
constexpr uint64_t kControllerSettleUs = 1'000;

struct Controller {
  RegisterAddress base;
  uint32_t resetBit;
  bool started = false;
  uint8_t target = 0xFF;
  // The last transfer ended without STOP: the bus is still ours and the next transfer must
  // begin with a repeated START.
  bool holdingBus = false;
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

void setEnabled(Controller& c, bool enabled) {
  writeReg(at(c, reg::IC_ENABLE), enabled ? reg::IC_ENABLE_ENABLE : 0);
  const Deadline deadline(kControllerSettleUs);
  while (((readReg(at(c, reg::IC_ENABLE_STATUS)) & reg::IC_ENABLE_STATUS_IC_EN) != 0) != enabled &&
         !deadline.passed()) {
  }
}

// The target address can only change while the controller is disabled, which also ends any
// transfer left holding the bus.
void selectTarget(Controller& c, uint8_t address) {
  if (c.target == address) return;
  setEnabled(c, false);
  writeReg(at(c, reg::IC_TAR), address);
  setEnabled(c, true);
  c.target = address;
  c.holdingBus = false;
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
  c.holdingBus = false;
  return source;
}

// A transfer that never finished: abort it from our side and start the controller afresh.
void recoverFromTimeout(Controller& c) {
  writeReg(at(c, reg::IC_ENABLE), reg::IC_ENABLE_ENABLE | reg::IC_ENABLE_ABORT);
  const Deadline deadline(kControllerSettleUs);
  while ((readReg(at(c, reg::IC_ENABLE)) & reg::IC_ENABLE_ABORT) != 0 && !deadline.passed()) {
  }
  (void)readReg(at(c, reg::IC_CLR_INTR));
  setEnabled(c, false);
  setEnabled(c, true);
  c.holdingBus = false;
}

// Waits for the STOP that ends a transfer, so the bus is idle when we return.
bool waitForStop(Controller& c, const Deadline& deadline) {
  while ((rawInterrupts(c) & (reg::IC_RAW_INTR_STAT_STOP_DET | reg::IC_RAW_INTR_STAT_TX_ABRT)) ==
         0) {
    if (deadline.passed()) return false;
  }
  (void)readReg(at(c, reg::IC_CLR_STOP_DET));
  return true;
}

uint32_t commandFlags(const Controller& c, size_t index, size_t length, bool sendStop) {
  uint32_t flags = 0;
  if (index == 0 && c.holdingBus) flags |= reg::IC_DATA_CMD_RESTART;
  if (index + 1 == length && sendStop) flags |= reg::IC_DATA_CMD_STOP;
  return flags;
}

void prepare(Controller& c, uint8_t address) {
  selectTarget(c, address);
  (void)readReg(at(c, reg::IC_CLR_TX_ABRT));
  (void)readReg(at(c, reg::IC_CLR_STOP_DET));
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

  c.target = 0xFF;
  c.holdingBus = false;
  setEnabled(c, true);

  // Open-drain is the controller's doing; the pad only adds the pull-up.
  for (const uint8_t pin : {sdaPin, sclPin}) {
    configurePad(pin, kPadBase | pads_bank0::GPIO_PUE);
    selectFunction(pin, io_bank0::FUNCSEL_I2C);
  }
  c.started = true;
}

uint8_t write(uint8_t controller, uint8_t address, const uint8_t* data, size_t length,
              bool sendStop) {
  Controller* c = startedController(controller);
  if (c == nullptr) return kOtherError;
  if (length == 0) {
    // The controller cannot send an address without data; a one-byte read answers the same
    // question (is anyone there?) for a bus scan.
    uint8_t ignored = 0;
    return read(controller, address, &ignored, 1, true) == 1 ? kOk : kAddressNack;
  }
  prepare(*c, address);

  const Deadline deadline(kTransferTimeoutUs);
  size_t queued = 0;
  for (;;) {
    const uint32_t raw = rawInterrupts(*c);
    if ((raw & reg::IC_RAW_INTR_STAT_TX_ABRT) != 0) {
      const uint32_t source = finishAbort(*c);
      if ((source & reg::IC_TX_ABRT_SOURCE_ABRT_7B_ADDR_NOACK) != 0) return kAddressNack;
      if ((source & reg::IC_TX_ABRT_SOURCE_ABRT_TXDATA_NOACK) != 0) return kDataNack;
      return kOtherError;
    }
    if (queued < length) {
      if ((readReg(at(*c, reg::IC_STATUS)) & reg::IC_STATUS_TFNF) != 0) {
        writeReg(at(*c, reg::IC_DATA_CMD),
                 data[queued] | commandFlags(*c, queued, length, sendStop));
        ++queued;
        continue;
      }
    } else if ((raw & reg::IC_RAW_INTR_STAT_TX_EMPTY) != 0 && readReg(at(*c, reg::IC_TXFLR)) == 0) {
      break;  // the last byte has left the shift register
    }
    if (deadline.passed()) {
      recoverFromTimeout(*c);
      return kTimeout;
    }
  }

  if (sendStop && !waitForStop(*c, deadline)) {
    recoverFromTimeout(*c);
    return kTimeout;
  }
  if ((rawInterrupts(*c) & reg::IC_RAW_INTR_STAT_TX_ABRT) != 0) {
    // The last byte was refused after all.
    const uint32_t source = finishAbort(*c);
    return (source & reg::IC_TX_ABRT_SOURCE_ABRT_TXDATA_NOACK) != 0 ? kDataNack : kOtherError;
  }
  c->holdingBus = !sendStop;
  return kOk;
}

size_t read(uint8_t controller, uint8_t address, uint8_t* buffer, size_t length, bool sendStop) {
  Controller* c = startedController(controller);
  if (c == nullptr || length == 0) return 0;
  prepare(*c, address);

  const Deadline deadline(kTransferTimeoutUs);
  size_t queued = 0;
  size_t received = 0;
  while (received < length) {
    if ((rawInterrupts(*c) & reg::IC_RAW_INTR_STAT_TX_ABRT) != 0) {
      finishAbort(*c);
      return received;
    }
    bool progressed = false;
    if (queued < length && (readReg(at(*c, reg::IC_STATUS)) & reg::IC_STATUS_TFNF) != 0) {
      writeReg(at(*c, reg::IC_DATA_CMD),
               reg::IC_DATA_CMD_CMD_READ | commandFlags(*c, queued, length, sendStop));
      ++queued;
      progressed = true;
    }
    if (readReg(at(*c, reg::IC_RXFLR)) > 0) {
      buffer[received++] =
          static_cast<uint8_t>(reg::IC_DATA_CMD_DAT.of(readReg(at(*c, reg::IC_DATA_CMD))));
      progressed = true;
    }
    if (!progressed && deadline.passed()) {
      recoverFromTimeout(*c);
      return received;
    }
  }

  if (sendStop && !waitForStop(*c, deadline)) {
    recoverFromTimeout(*c);
    return received;
  }
  c->holdingBus = !sendStop;
  return received;
}

}  // namespace platform::i2c
