// The simulated bus on its own: each message goes to the target at its address and nowhere
// else, and the bus's faults show as the statuses a controller reports.
#include <gtest/gtest.h>
#include <simulated_i2c_bus.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

using i2c_emul::SimulatedI2cBus;

// Notes every message it is handed and answers reads with its own fill byte.
class RecordingTarget final : public i2c_emul::I2cTarget {
 public:
  explicit RecordingTarget(uint8_t fill) : fill_(fill) {}
  void onWrite(const uint8_t* data, size_t length, uint64_t nowUs) override {
    // The text is the kind of message, its length and its time, so two bytes written at 42
    // microseconds give "w2@42". The tests compare these strings whole, so a change of format has
    // to be made in their expectations too.
    messages.push_back("w" + std::to_string(length) + "@" + std::to_string(nowUs));
    // Bytes of successive writes run together here; only the lengths in messages tell where one
    // ended.
    written.insert(written.end(), data, data + length);
  }
  void onRead(uint8_t* buffer, size_t length, uint64_t nowUs) override {
    messages.push_back("r" + std::to_string(length) + "@" + std::to_string(nowUs));
    for (size_t i = 0; i < length; ++i) buffer[i] = fill_;
  }
  std::vector<std::string> messages;
  std::vector<uint8_t> written;

 private:
  uint8_t fill_;
};

TEST(SimulatedI2cBus, RoutesEachMessageToTheTargetAtItsAddressOnly) {
  SimulatedI2cBus bus;
  // A fixed time makes the "@42" in the expected messages exact. The tests below set no clock and
  // expect "@0".
  bus.setClock([]() -> uint64_t { return 42; });
  RecordingTarget sensor(0x11);
  RecordingTarget other(0x22);
  bus.attach(0x76, sensor);
  bus.attach(0x50, other);

  const uint8_t pair[] = {0xF4, 0x27};
  EXPECT_EQ(bus.write(0x76, pair), I2cStatus::Ok);
  const uint8_t pointer[] = {0x00};
  uint8_t rx[2] = {};
  EXPECT_EQ(bus.writeRead(0x50, pointer, rx), I2cStatus::Ok);
  EXPECT_EQ(rx[0], 0x22);
  EXPECT_EQ(rx[1], 0x22);
  EXPECT_EQ(bus.write(0x77, pair), I2cStatus::AddressNack) << "nobody at 0x77";
  // A write without bytes is settled by the address alone: the target's log, checked below, still
  // holds only the two-byte write.
  EXPECT_EQ(bus.write(0x76, {}), I2cStatus::Ok) << "a probe is acknowledged";

  EXPECT_EQ(sensor.messages, (std::vector<std::string>{"w2@42"}));
  EXPECT_EQ(sensor.written, (std::vector<uint8_t>{0xF4, 0x27}));
  // A writeRead reaches the target as two messages, first the pointer write and then the read.
  EXPECT_EQ(other.messages, (std::vector<std::string>{"w1@42", "r2@42"}));

  bus.detach(0x76);
  EXPECT_EQ(bus.write(0x76, pair), I2cStatus::AddressNack);
  EXPECT_EQ(bus.targetAt(0x50), &other);
  // 0x80 is one past 0x7F, the highest 7-bit address, so the lookup has to answer null for it.
  EXPECT_EQ(bus.targetAt(0x80), nullptr) << "beyond 7 bits";
}

// What each fault does to a register write and to a register read, and what reaches the
// target meanwhile.
TEST(SimulatedI2cBus, FaultsAsTheControllerSeesThem) {
  const uint8_t pair[] = {0xF5, 0xA0};
  const uint8_t pointer[] = {0xD0};
  struct Case {
    const char* what;
    void (*fault)(SimulatedI2cBus&);
    I2cStatus write;
    I2cStatus read;
    // The messages of both transfers in order. On a healthy bus "w2" is the register write, and
    // "w1" and "r1" are the two halves of the register read.
    std::vector<std::string> reached;
  };
  const Case cases[] = {
      {"healthy", [](SimulatedI2cBus&) {}, I2cStatus::Ok, I2cStatus::Ok, {"w2@0", "w1@0", "r1@0"}},
      {"nobody answers",
       [](SimulatedI2cBus& b) { b.faults.nobodyAnswers = true; },
       I2cStatus::AddressNack,
       I2cStatus::AddressNack,
       {}},
      {"line held",
       [](SimulatedI2cBus& b) { b.faults.lineHeld = true; },
       I2cStatus::Timeout,
       I2cStatus::Timeout,
       {}},
      {"writes refused",
       [](SimulatedI2cBus& b) { b.faults.nackWritesFrom = 0; },
       I2cStatus::DataNack,
       I2cStatus::Ok,
       {"w1@0", "r1@0"}},
      {"read after 0xD0 cut short",
       [](SimulatedI2cBus& b) {
         // 0xD0 is the pointer byte sent below. The pointer still arrives as "w1@0", but the
         // failed read is never handed to the target.
         b.faults.failReadsAfter = 0xD0;
         b.faults.readFailure = I2cStatus::BusError;
       },
       I2cStatus::Ok,
       I2cStatus::BusError,
       {"w2@0", "w1@0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new bus and target for each case keep one fault or log from carrying over into the next.
    SimulatedI2cBus bus;
    RecordingTarget target(0x60);
    bus.attach(0x76, target);
    c.fault(bus);
    EXPECT_EQ(bus.write(0x76, pair), c.write);
    uint8_t id = 0;
    EXPECT_EQ(bus.writeRead(0x76, pointer, std::span<uint8_t>(&id, 1)), c.read);
    if (c.read == I2cStatus::Ok) {
      EXPECT_EQ(id, 0x60);
    }
    EXPECT_EQ(target.messages, c.reached);
  }
}

// Counted over the whole bus, whichever target a write was for; pointers ahead of reads and
// probes do not count.
TEST(SimulatedI2cBus, WritesAreRefusedFromTheNthOn) {
  SimulatedI2cBus bus;
  RecordingTarget first(0);
  RecordingTarget second(0);
  bus.attach(0x76, first);
  bus.attach(0x77, second);
  // The count starts at zero. The writes to 0x76 and then 0x77 are numbers 0 and 1 and pass; the
  // next one is number 2 and is refused, as is number 3. The writeRead and the empty write between
  // them use up no number.
  bus.faults.nackWritesFrom = 2;
  const uint8_t pair[] = {0xF4, 0x00};
  uint8_t rx[1];
  EXPECT_EQ(bus.write(0x76, pair), I2cStatus::Ok);
  EXPECT_EQ(bus.writeRead(0x76, pair, rx), I2cStatus::Ok);
  EXPECT_EQ(bus.write(0x77, {}), I2cStatus::Ok);
  EXPECT_EQ(bus.write(0x77, pair), I2cStatus::Ok);
  EXPECT_EQ(bus.write(0x76, pair), I2cStatus::DataNack);
  EXPECT_EQ(bus.write(0x77, pair), I2cStatus::DataNack);
  // Refused writes leave no trace at either target, so the logs end with the last accepted
  // message.
  EXPECT_EQ(first.messages, (std::vector<std::string>{"w2@0", "w2@0", "r1@0"}));
  EXPECT_EQ(second.messages, (std::vector<std::string>{"w2@0"}));
}

}  // namespace
