// The set-up dialogue against scripted modules on a clock of its own, for what the emulator
// cannot make a real module do cheaply: babble forever, stop mid-way, or hold a remote.
#include "bluetooth_module/module_setup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace platform::bt_module {
namespace {

// A module that answers each command line with what `answer` returns, `latencyUs` after it,
// at one byte per 100 us. Time moves only when the dialogue waits.
class ScriptedPort final : public ModulePort {
 public:
  using Answer = std::function<std::string(const std::string& command)>;

  explicit ScriptedPort(Answer answer) : answer_(std::move(answer)) {}

  void setBaud(uint32_t baud) override {
    baud_ = baud;
    pending_.clear();
  }
  void setKey(bool high) override {
    key_ = high;
    keyChanges_ += 1;
  }
  void write(const char* text) override {
    for (; *text != '\0'; ++text) {
      line_ += *text;
      if (*text != '\n') continue;
      commands_.push_back(line_.substr(0, line_.size() - 2));
      if (commands_.size() == remoteAfterCommands_) remote_ = true;
      uint64_t at = nowUs_ + kLatencyUs;
      for (const char c : answer_(commands_.back())) pending_.push_back({at += 100, c});
      line_.clear();
    }
  }
  int readByte(uint64_t deadlineUs) override {
    if (babbleEveryUs_ != 0) {
      const uint64_t next = nowUs_ + babbleEveryUs_;
      if (next > deadlineUs) {
        nowUs_ = deadlineUs;
        return -1;
      }
      nowUs_ = next;
      return 'x';
    }
    if (pending_.empty() || pending_.front().atUs > deadlineUs) {
      if (deadlineUs > nowUs_) nowUs_ = deadlineUs;
      return -1;
    }
    const Byte byte = pending_.front();
    pending_.pop_front();
    if (byte.atUs > nowUs_) nowUs_ = byte.atUs;
    return static_cast<unsigned char>(byte.value);
  }
  uint64_t nowUs() override { return nowUs_; }
  bool remoteConnected() override { return remote_; }

  static constexpr uint64_t kLatencyUs = 2'000;
  bool remote_ = false;
  size_t remoteAfterCommands_ = 0;  // a remote connects after this many commands (0: never)
  uint64_t babbleEveryUs_ = 0;
  bool key_ = false;
  int keyChanges_ = 0;
  uint32_t baud_ = 0;
  std::vector<std::string> commands_;

 private:
  struct Byte {
    uint64_t atUs;
    char value;
  };
  Answer answer_;
  std::string line_;
  std::deque<Byte> pending_;
  uint64_t nowUs_ = 1'000'000;
};

constexpr uint64_t kStartUs = 1'000'000;
constexpr char kPin[] = "583016";

std::string silent(const std::string&) {
  return "";
}

TEST(ModuleSetup, HoldsStartUpNoLongerThanItsBoundWhateverTheModuleDoes) {
  struct Case {
    const char* what;
    ScriptedPort::Answer answer;
    uint64_t babbleEveryUs;
    SetupOutcome outcome;
  };
  const std::vector<Case> cases{
      {"absent", silent, 0, SetupOutcome::NotFound},
      {"noise without a line end", silent, 1'000, SetupOutcome::NotFound},
      {"answers the probe, then nothing",
       [](const std::string& command) { return command == "AT" ? "OK\r\n" : ""; }, 0,
       SetupOutcome::WentSilent},
      {"errors to everything", [](const std::string&) { return "ERROR:(0)\r\n"; }, 0,
       SetupOutcome::NotFound},
  };
  for (const Case& c : cases) {
    ScriptedPort port(c.answer);
    port.babbleEveryUs_ = c.babbleEveryUs;
    const SetupResult result = setUpModule(port, kPin);
    EXPECT_EQ(result.outcome, c.outcome) << c.what;
    EXPECT_LE(port.nowUs() - kStartUs, kSetupBoundUs) << c.what;
    EXPECT_FALSE(port.key_) << c.what << ": KEY left high";
    EXPECT_EQ(port.baud_, kDataBaud) << c.what << ": the UART left at a probe's baud";
  }
}

TEST(ModuleSetup, AcceptsOnlyPinsThatAreNotFactoryOnes) {
  static_assert(isUsablePairingPin("583016"));
  static_assert(isUsablePairingPin("4821"));
  static_assert(isUsablePairingPin("1235000000000000"));
  static_assert(!isUsablePairingPin("12345678000000000"), "17 digits");
  static_assert(!isUsablePairingPin("583"), "3 digits");
  static_assert(!isUsablePairingPin("1234"));
  static_assert(!isUsablePairingPin("000042"), "2.0 firmware would keep 0000");
  static_assert(!isUsablePairingPin("12345"), "2.0 firmware would keep 1234");
  static_assert(!isUsablePairingPin("58a016"));
  static_assert(!isUsablePairingPin(""));
}

TEST(ModuleSetup, SendsNothingWhileARemoteIsConnected) {
  ScriptedPort port([](const std::string&) { return "OK\r\n"; });
  port.remote_ = true;
  EXPECT_EQ(setUpModule(port, kPin).outcome, SetupOutcome::RemoteConnected);
  EXPECT_TRUE(port.commands_.empty());
  EXPECT_EQ(port.keyChanges_, 0);
}

TEST(ModuleSetup, StopsSendingWhenARemoteConnectsPartWay) {
  ScriptedPort port([](const std::string&) { return "OK\r\n"; });
  port.remoteAfterCommands_ = 2;
  EXPECT_EQ(setUpModule(port, kPin).outcome, SetupOutcome::WentSilent);
  const std::vector<std::string> expected{"AT", "AT+ADDR?"};
  EXPECT_EQ(port.commands_, expected) << "nothing after the remote came, the PIN least of all";
  EXPECT_FALSE(port.key_);
}

TEST(ModuleSetup, CutsOverlongRepliesAndWritesWhatTheyCannotConfirm) {
  // A name of 200 characters cannot be the one wanted; it must not run into other state.
  ScriptedPort port([](const std::string& command) -> std::string {
    if (command == "AT+ADDR?") return "+ADDR:98d3:31:fb1234\r\nOK\r\n";
    if (command == "AT+NAME?") return "+NAME:" + std::string(200, 'N') + "\r\nOK\r\n";
    if (command == "AT+ROLE?") return "+ROLE:0\r\nOK\r\n";
    if (command == "AT+PSWD?") return "+PSWD:5830\r\nOK\r\n";
    if (command == "AT+UART?") return "+UART:115200,0,0\r\nOK\r\n";
    return "OK\r\n";
  });
  const SetupResult result = setUpModule(port, kPin);
  EXPECT_EQ(result.outcome, SetupOutcome::Done);
  const std::vector<std::string> expected{
      "AT",       "AT+ADDR?", "AT+VERSION?", "AT+NAME?", "AT+NAME=PicoW Serial 98:D3:31:FB:12:34",
      "AT+ROLE?", "AT+PSWD?", "AT+UART?",    "AT+RESET"};
  EXPECT_EQ(port.commands_, expected);
}

}  // namespace
}  // namespace platform::bt_module
