// TwoWire's Arduino calls as transfers on the bus: what reaches the device, and what the
// sketch is told.
#include <Wire.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bme280_registers.h"
#include "emul/simulated_bme280.h"
#include "fake_i2c_backend.h"
#include "simulated_i2c_bus.h"

namespace {

using bme280::emul::SimulatedBme280;
using i2c_emul::SimulatedI2cBus;

// endTransmission()'s results as Arduino's Wire library numbers them: sketches written for it
// compare against these numbers, so the bus status each stands for must keep it.
namespace arduino_wire {
constexpr uint8_t kSuccess = 0;
constexpr uint8_t kDataTooLong = 1;
constexpr uint8_t kAddressNack = 2;
constexpr uint8_t kDataNack = 3;
constexpr uint8_t kOtherError = 4;
constexpr uint8_t kTimeout = 5;
}  // namespace arduino_wire

constexpr uint8_t code(I2cStatus status) {
  return static_cast<uint8_t>(status);
}

// These checks run at compile time: renumbering a status stops the build before a sketch can be
// told the wrong result.
static_assert(code(I2cStatus::Ok) == arduino_wire::kSuccess);
static_assert(code(I2cStatus::TooLong) == arduino_wire::kDataTooLong);
static_assert(code(I2cStatus::AddressNack) == arduino_wire::kAddressNack);
static_assert(code(I2cStatus::DataNack) == arduino_wire::kDataNack);
static_assert(code(I2cStatus::BusError) == arduino_wire::kOtherError);
static_assert(code(I2cStatus::Timeout) == arduino_wire::kTimeout);

// Passes transfers on to the chip and notes each one as text.
class TransferLog final : public I2cBus {
 public:
  // Only a reference is kept, so the device has to outlive this log.
  explicit TransferLog(I2cBus& device) : device_(device) {}
  I2cStatus write(uint8_t address, std::span<const uint8_t> bytes) override {
    // Noted before it is passed on, so a transfer that fails is in the log as well.
    transfers.push_back("write " + std::to_string(address) + " " + hex(bytes));
    return device_.write(address, bytes);
  }
  I2cStatus writeRead(uint8_t address, std::span<const uint8_t> tx,
                      std::span<uint8_t> rx) override {
    // The address is written in decimal and the bytes in hex: a one-byte read of register 0xD0 at
    // 0x76 becomes "writeRead 118 d0 read 1".
    transfers.push_back("writeRead " + std::to_string(address) + " " + hex(tx) + " read " +
                        std::to_string(rx.size()));
    return device_.writeRead(address, tx, rx);
  }
  std::vector<std::string> transfers;

 private:
  static std::string hex(std::span<const uint8_t> bytes) {
    std::string text;
    for (const uint8_t b : bytes) {
      static constexpr char kDigits[] = "0123456789abcdef";
      // High half first, so 0xF2 becomes "f2". Bytes follow each other without a separator.
      text += kDigits[b >> 4];
      text += kDigits[b & 0xF];
    }
    // The dash keeps a transfer without bytes to send readable, as in "writeRead 119 - read 1".
    return text.empty() ? "-" : text;
  }
  I2cBus& device_;
};

class TwoWireTest : public testing::Test {
 protected:
  void SetUp() override {
    bus.setClock([]() -> uint64_t { return 10'000; });
    bus.attach(SimulatedBme280::kAddressSdoLow, chip);
    // Transfers from the wire now pass through the log to the bus and from there to the chip.
    fakes::i2c::connect(&log);
  }
  // The log is a member of the fixture, so it is disconnected before it is destroyed.
  void TearDown() override { fakes::i2c::connect(nullptr); }

  // Kept out of SetUp so that a test can also use the wire before begin().
  void start() {
    wire.setSDA(20);
    wire.setSCL(21);
    wire.begin();
  }

  // Members are destroyed in reverse order, so the log goes before the bus it refers to, and the
  // bus before the chip attached to it.
  SimulatedBme280 chip{bme280::BME280_CHIP_ID};
  SimulatedI2cBus bus;
  TransferLog log{bus};
  TwoWire wire{0};
};

TEST_F(TwoWireTest, ARegisterReadWithoutStopIsOneTransferWithTheReadBehindIt) {
  start();
  wire.beginTransmission(0x76);
  wire.write(bme280::REG_ID);
  // Without a stop the call reports Ok although nothing has been sent yet, so this result says
  // nothing about whether the device answered.
  EXPECT_EQ(wire.endTransmission(false), code(I2cStatus::Ok));
  EXPECT_TRUE(log.transfers.empty()) << "held for the read";
  EXPECT_EQ(wire.requestFrom(0x76, 1), 1);
  EXPECT_EQ(wire.available(), 1);
  EXPECT_EQ(wire.read(), bme280::BME280_CHIP_ID);
  // The single received byte has been taken, and -1 tells the sketch that there is no more.
  EXPECT_EQ(wire.read(), -1);
  EXPECT_EQ(log.transfers, (std::vector<std::string>{"writeRead 118 d0 read 1"}));
}

TEST_F(TwoWireTest, AHeldWriteNotFollowedByItsReadStillGoesOut) {
  start();
  wire.beginTransmission(0x76);
  wire.write(bme280::REG_CTRL_HUM);
  wire.write(0x01);
  EXPECT_EQ(wire.endTransmission(false), code(I2cStatus::Ok));
  wire.beginTransmission(0x76);  // something else first: the held bytes go on their own
  wire.write(bme280::REG_CONFIG);
  wire.write(0x00);
  EXPECT_EQ(wire.endTransmission(), code(I2cStatus::Ok));
  wire.beginTransmission(0x76);
  wire.write(bme280::REG_CTRL_MEAS);
  EXPECT_EQ(wire.endTransmission(false), code(I2cStatus::Ok));
  // The held byte was meant for 0x76 and cannot be joined to a read from 0x77. It goes out alone
  // first, and the read then has nothing to send ahead of it.
  EXPECT_EQ(wire.requestFrom(0x77, 1), 0);  // another address: nobody there
  EXPECT_EQ(log.transfers, (std::vector<std::string>{"write 118 f201", "write 118 f500",
                                                     "write 118 f4", "writeRead 119 - read 1"}));
  // Three writes reached the chip but only two count as register writes: f4 on its own carries a
  // register number and no value.
  ASSERT_EQ(chip.writeLog().size(), 2u);
  EXPECT_EQ(chip.writeLog()[0], (SimulatedBme280::Write{bme280::REG_CTRL_HUM, 0x01}));
}

TEST_F(TwoWireTest, ResultsAreTheBusStatusCodes) {
  struct Case {
    const char* what;
    void (*fault)(SimulatedI2cBus&);
    uint8_t address;
    I2cStatus expected;
  };
  const Case cases[] = {
      {"sent", [](SimulatedI2cBus&) {}, 0x76, I2cStatus::Ok},
      {"nobody at the address", [](SimulatedI2cBus&) {}, 0x77, I2cStatus::AddressNack},
      {"register write refused", [](SimulatedI2cBus& b) { b.faults.nackWritesFrom = 0; }, 0x76,
       I2cStatus::DataNack},
      {"bus held low", [](SimulatedI2cBus& b) { b.faults.lineHeld = true; }, 0x76,
       I2cStatus::Timeout},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one bus, so the faults of the case before are cleared first; otherwise the
    // refused writes would still be set when the line is held.
    bus.faults = {};
    c.fault(bus);
    wire.beginTransmission(c.address);
    wire.write(bme280::REG_CONFIG);
    wire.write(0x00);
    EXPECT_EQ(wire.endTransmission(), code(c.expected));
    // A read fails whole: no bytes for the sketch to mistake for data. A refused register write
    // does not touch the read, which has no data byte to refuse.
    const bool readsAll = c.expected == I2cStatus::Ok || c.expected == I2cStatus::DataNack;
    // The read is tried after every write result. With a refused write the expected count is still
    // 4; with nobody at the address or the line held it is 0.
    EXPECT_EQ(wire.requestFrom(c.address, 4), readsAll ? 4 : 0);
  }
}

TEST_F(TwoWireTest, TooLongForTheBufferIsRefusedUnsent) {
  start();
  wire.beginTransmission(0x76);
  // The loop includes kBufferSize itself, so it writes one byte more than the buffer holds. The
  // overflow is reported by endTransmission(), not by sending a shortened message.
  for (size_t i = 0; i <= TwoWire::kBufferSize; ++i) wire.write(0x00);
  EXPECT_EQ(wire.endTransmission(), code(I2cStatus::TooLong));
  EXPECT_TRUE(log.transfers.empty());
}

TEST_F(TwoWireTest, NothingReachesTheBusBeforeBegin) {
  wire.beginTransmission(0x76);
  wire.write(bme280::REG_ID);
  EXPECT_EQ(wire.endTransmission(), code(I2cStatus::BusError));
  EXPECT_EQ(wire.requestFrom(0x76, 1), 0);
  const uint8_t pointer[] = {bme280::REG_ID};
  uint8_t id = 0;
  // The direct writeRead has to hold to the same rule as the Arduino calls: an error before
  // begin(), and nothing in the log.
  EXPECT_EQ(wire.writeRead(0x76, pointer, std::span<uint8_t>(&id, 1)), I2cStatus::BusError);
  EXPECT_TRUE(log.transfers.empty());
}

}  // namespace
