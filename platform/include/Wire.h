// I2C bus master. One object per RP2040 controller: `Wire` is I2C0, `Wire1` is I2C1. The
// Arduino calls are for sketches; drivers take it as the I2cBus it also is.
#pragma once

#include <I2cBus.h>

#include <cstddef>
#include <cstdint>
#include <span>

class TwoWire final : public I2cBus {
 public:
  static constexpr size_t kBufferSize = 32;
  static constexpr uint32_t kDefaultClockHz = 100000;

  explicit constexpr TwoWire(uint8_t controller) : controller_(controller) {}
  TwoWire(const TwoWire&) = delete;
  TwoWire& operator=(const TwoWire&) = delete;

  // Choose the pins before begin(). A pin the controller cannot route stops the board with a
  // message naming the pins it could use.
  bool setSDA(uint8_t pin);
  bool setSCL(uint8_t pin);
  // Bus master at 100 kHz with the internal pull-ups on both lines.
  void begin();

  // --- I2cBus: BusError until begin() has run.
  I2cStatus write(uint8_t address, std::span<const uint8_t> bytes) override;
  I2cStatus writeRead(uint8_t address, std::span<const uint8_t> tx, std::span<uint8_t> rx) override;

  // --- Arduino API
  void beginTransmission(uint8_t address);
  size_t write(uint8_t byte);
  size_t write(const uint8_t* data, size_t length);
  // An I2cStatus as a number: 0 sent, 1 too long for the buffer, 2 address not acknowledged,
  // 3 data not acknowledged, 4 other bus error, 5 timeout.
  //
  // With `sendStop` false the bytes are kept, not sent: they go out with the next
  // requestFrom() to the same address as one transfer with a repeated START between, and its
  // result says how that went. Anything else (a new transmission, a read from another
  // address) first sends them on their own.
  uint8_t endTransmission(bool sendStop = true);

  // Reads `quantity` bytes (at most kBufferSize); returns how many arrived: all of them, or 0
  // when the transfer failed. Always ends with STOP.
  uint8_t requestFrom(uint8_t address, size_t quantity, bool sendStop = true);
  int available() const;
  int read();

  uint8_t controller() const { return controller_; }

 private:
  void sendHeldWrite();

  uint8_t controller_;
  uint8_t sda_ = kNoPin;
  uint8_t scl_ = kNoPin;
  bool started_ = false;
  uint8_t address_ = 0;
  bool transmitting_ = false;
  bool overflowed_ = false;
  // endTransmission(false) was called: txBuffer_ waits for the read that follows it.
  bool holdingWrite_ = false;
  uint8_t txBuffer_[kBufferSize] = {};
  size_t txLength_ = 0;
  uint8_t rxBuffer_[kBufferSize] = {};
  size_t rxLength_ = 0;
  size_t rxIndex_ = 0;

  static constexpr uint8_t kNoPin = 0xFF;
};

extern TwoWire Wire;
extern TwoWire Wire1;
