// The set-up dialogue against scripted modules on a clock of its own, for what the emulator
// cannot make a real module do cheaply: babble forever, stop mid-way, or hold a remote.
#include "bluetooth_module/module_setup.h"

#include "bluetooth_module/command_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace platform::bt_module {
namespace {

// A module that answers each command line with what `answer` returns, `latencyUs_` after it,
// at one byte per 100 us. Time moves only when the dialogue waits. A remote that connects
// sends `remoteBytes_` at once; they sit with the module's replies and must stay unread.
class ScriptedPort final : public ModulePort {
 public:
  using Answer = std::function<std::string(const std::string& command)>;

  explicit ScriptedPort(Answer answer) : answer_(std::move(answer)) {}

  void setBaud(uint32_t baud) override { baud_ = baud; }
  // Only what has arrived can be dropped: a reply still on its way comes all the same.
  void discardReceived() override {
    if (remote_) return;
    while (!pending_.empty() && pending_.front().atUs <= nowUs_) pending_.pop_front();
  }
  void setKey(bool high) override {
    if (high && remote_) keyRaisedUnderRemote_ = true;
    key_ = high;
    keyChanges_ += 1;
    if (!high && remoteWhenKeyFalls_) connectRemote();
  }
  void connectRemote() {
    if (remote_) return;
    remote_ = true;
    for (const char c : remoteBytes_) pending_.push_back({nowUs_, c});
  }
  // What is left unread once set-up is over.
  std::string unread() const {
    std::string bytes;
    for (const Byte& byte : pending_) bytes += byte.value;
    return bytes;
  }
  void write(const char* text) override {
    for (; *text != '\0'; ++text) {
      line_ += *text;
      if (*text != '\n') continue;
      commands_.push_back(line_.substr(0, line_.size() - 2));
      keyAtCommand_.push_back(key_);
      commandAtUs_.push_back(nowUs_);
      if (commands_.size() == remoteAfterCommands_) connectRemote();
      uint64_t at = nowUs_ + latencyUs_;
      for (const char c : answer_(commands_.back())) pending_.push_back({at += 100, c});
      line_.clear();
    }
  }
  int readByte(uint64_t deadlineUs) override {
    if (remote_) return -1;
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
  void startAt(uint64_t us) { nowUs_ = us; }
  void pause(uint64_t untilUs) override {
    if (untilUs > nowUs_ && !remote_) nowUs_ = untilUs;
  }
  bool remoteConnected() override { return remote_; }

  uint64_t latencyUs_ = 2'000;
  bool remote_ = false;
  size_t remoteAfterCommands_ = 0;   // a remote connects after this many commands (0: never)
  bool remoteWhenKeyFalls_ = false;  // a remote connects the moment KEY goes low
  std::string remoteBytes_ = "1";
  bool keyRaisedUnderRemote_ = false;
  uint64_t babbleEveryUs_ = 0;
  bool key_ = false;
  int keyChanges_ = 0;
  uint32_t baud_ = 0;
  std::vector<std::string> commands_;
  std::vector<bool> keyAtCommand_;
  std::vector<uint64_t> commandAtUs_;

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

TEST(CommandSession, AQuerysLateAnswerIsNotTakenForTheNextCommandsOwn) {
  // Slower than the usual wait: the query's answer comes once the write has gone out.
  ScriptedPort port([](const std::string& command) -> std::string {
    if (command == "AT+UART?") return "+UART:9600,0,0\r\nOK\r\n";
    return "OK\r\n";
  });
  port.latencyUs_ = 310'000;
  Session session(port, kStartUs + 10'000'000);
  EXPECT_EQ(session.exchange("AT+UART?"), Reply::Silent);
  EXPECT_EQ(session.exchange("AT+ROLE=0"), Reply::Ok);
  ASSERT_EQ(port.commandAtUs_.size(), 2U);
  EXPECT_GE(port.nowUs(), port.commandAtUs_[1] + port.latencyUs_) << "answered by its own OK";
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
    const SetupResult result = setUpModule(port, kPin, ModulePower::Kept);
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
  EXPECT_EQ(setUpModule(port, kPin, ModulePower::Kept).outcome, SetupOutcome::RemoteConnected);
  EXPECT_TRUE(port.commands_.empty());
  EXPECT_EQ(port.keyChanges_, 0);
}

TEST(ModuleSetup, StopsSendingWhenARemoteConnectsPartWayAndLeavesWhatItSentUnread) {
  ScriptedPort port([](const std::string&) { return "OK\r\n"; });
  port.remoteAfterCommands_ = 2;
  EXPECT_EQ(setUpModule(port, kPin, ModulePower::Kept).outcome, SetupOutcome::RemoteConnected);
  const std::vector<std::string> expected{"AT", "AT+UART?"};
  EXPECT_EQ(port.commands_, expected) << "nothing after the remote came, the PIN least of all";
  EXPECT_FALSE(port.key_);
  // The reply to the last command arrived with the remote's request: neither was read, nor
  // dropped by a change of baud.
  EXPECT_EQ(port.unread(), "1OK\r\n");
  EXPECT_FALSE(port.keyRaisedUnderRemote_);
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
  const SetupResult result = setUpModule(port, kPin, ModulePower::Kept);
  EXPECT_EQ(result.outcome, SetupOutcome::Done);
  const std::vector<std::string> expected{
      "AT",          "AT+UART?", "AT+ADDR?",
      "AT+VERSION?", "AT+NAME?", "AT+NAME=PicoW Serial 98:D3:31:FB:12:34",
      "AT+ROLE?",    "AT+PSWD?", "AT+RESET"};
  EXPECT_EQ(port.commands_, expected);
}

// Answers as a module set up but for its name.
std::string setUpButName(const std::string& command) {
  if (command == "AT+ADDR?") return "+ADDR:98d3:31:fb1234\r\nOK\r\n";
  if (command == "AT+NAME?") return "+NAME:HC-05\r\nOK\r\n";
  if (command == "AT+ROLE?") return "+ROLE:0\r\nOK\r\n";
  if (command == "AT+PSWD?") return "+PSWD:5830\r\nOK\r\n";
  if (command == "AT+UART?") return "+UART:115200,0,0\r\nOK\r\n";
  return "OK\r\n";
}

// Answers as a module set up but for its data baud, which the caller answers for.
std::string setUpAlreadyButBaud(const std::string& command) {
  if (command == "AT+NAME?") return "+NAME:PicoW Serial 98:D3:31:FB:12:34\r\nOK\r\n";
  return setUpButName(command);
}

TEST(ModuleSetup, ResetsWithKeyHighAndNeverRaisesItAgain) {
  // A reboot slower than any wait reads KEY as it ends; raised again, it would mean full
  // command mode. The UART is at the data baud by the time the reboot can end.
  ScriptedPort port(setUpButName);
  const SetupResult result = setUpModule(port, kPin, ModulePower::Kept);
  EXPECT_EQ(result.outcome, SetupOutcome::Done);
  EXPECT_EQ(result.dataBaud, kDataBaud);
  ASSERT_FALSE(port.commands_.empty());
  EXPECT_EQ(port.commands_.back(), "AT+RESET");
  EXPECT_TRUE(port.keyAtCommand_.back()) << "AT+RESET with KEY high";
  EXPECT_FALSE(port.key_);
  EXPECT_EQ(port.baud_, kDataBaud);
}

TEST(ModuleSetup, AWrittenBaudIsReadBackBeforeTheReset) {
  // A module that answers OK to the new baud and keeps its old one: the link follows what the
  // module's flash says, not what was asked.
  ScriptedPort port([](const std::string& command) -> std::string {
    if (command == "AT+UART?") return "+UART:9600,0,0\r\nOK\r\n";
    return setUpButName(command);
  });
  const SetupResult result = setUpModule(port, kPin, ModulePower::Kept);
  EXPECT_EQ(result.outcome, SetupOutcome::SomeRefused);
  EXPECT_EQ(result.dataBaud, 9600U);
  EXPECT_EQ(port.baud_, 9600U);
  const auto write = std::find(port.commands_.begin(), port.commands_.end(), "AT+UART=115200,0,0");
  ASSERT_NE(write, port.commands_.end());
  ASSERT_NE(write + 1, port.commands_.end());
  EXPECT_EQ(*(write + 1), "AT+UART?");
}

// A set-up that stops part way leaves the module in data mode at the baud the port is left at,
// through a last AT+RESET: with KEY low from mini command mode (a module that reads KEY as a
// level takes it as data; one that keeps command mode reboots into its flash's baud), with KEY
// high after a power-up, when the module may sit in full command mode (sent blind if it never
// answered, its data baud asked first).
TEST(ModuleSetup, GivingUpLeavesTheModuleInDataModeAtThePortsBaud) {
  struct Case {
    const char* what;
    ModulePower power;
    ScriptedPort::Answer answer;
    uint32_t dataBaud;
    bool resetWithKeyHigh;
  };
  // Answers only at `baud`, and only while `answers(command)` says so.
  const auto answersAt = [](ScriptedPort*& self, uint32_t baud,
                            std::function<std::string(const std::string&)> answers) {
    return [&self, baud, answers](const std::string& command) -> std::string {
      return self->baud_ == baud ? answers(command) : "";
    };
  };
  // A module found at 9600 whose flash took 115200, silent from the read-back on; with KEY low
  // it answers only if it keeps command mode until a reset.
  const auto wroteTheBaud = [&answersAt](ScriptedPort*& self, bool keepsCommandMode) {
    return answersAt(self, 9600, [&self, keepsCommandMode](const std::string& command) {
      const size_t reads = static_cast<size_t>(
          std::count(self->commands_.begin(), self->commands_.end(), "AT+UART?"));
      if (!self->key_ && !keepsCommandMode) return std::string();
      if (command == "AT+UART?") return std::string(reads == 1 ? "+UART:9600,0,0\r\nOK\r\n" : "");
      return setUpAlreadyButBaud(command);
    });
  };
  ScriptedPort* self = nullptr;
  const std::vector<Case> cases{
      {"kept powered, found at 9600, then silent", ModulePower::Kept,
       answersAt(
           self, 9600,
           [](const std::string& command) { return std::string(command == "AT" ? "OK\r\n" : ""); }),
       9600, false},
      {"kept powered, the baud written, then silent, KEY as a level", ModulePower::Kept,
       wroteTheBaud(self, false), 9600, false},
      {"kept powered, the baud written, then silent, command mode until a reset", ModulePower::Kept,
       wroteTheBaud(self, true), kDataBaud, false},
      {"powered up, never answering", ModulePower::UpWithChip, silent, kDataBaud, true},
      {"powered up, in full command mode, data baud 9600, silent after it says so",
       ModulePower::UpWithChip,
       answersAt(self, 38400,
                 [](const std::string& command) {
                   if (command == "AT+UART?") return std::string("+UART:9600,0,0\r\nOK\r\n");
                   return std::string(command == "AT" ? "OK\r\n" : "");
                 }),
       9600, true},
  };
  for (const Case& c : cases) {
    ScriptedPort port(c.answer);
    self = &port;
    const SetupResult result = setUpModule(port, kPin, c.power);
    EXPECT_EQ(result.dataBaud, c.dataBaud) << c.what;
    EXPECT_EQ(port.baud_, c.dataBaud) << c.what;
    EXPECT_FALSE(port.key_) << c.what;
    ASSERT_FALSE(port.commands_.empty()) << c.what;
    EXPECT_EQ(port.commands_.back(), "AT+RESET") << c.what;
    EXPECT_EQ(port.keyAtCommand_.back(), c.resetWithKeyHigh) << c.what;
    EXPECT_LE(port.nowUs() - kStartUs, kSetupBoundUs) << c.what;
  }
}

TEST(ModuleSetup, ARemoteConnectingAsKeyFallsEndsSetUpWithItsRequestUnread) {
  // A module that reads KEY as a level is in data mode the moment KEY falls; a remote paired
  // before connects then and asks at once. Nothing more is sent, KEY is not raised again, and
  // the request is left for the data path.
  ScriptedPort port([](const std::string& command) -> std::string {
    return command == "AT+NAME?" ? "+NAME:PicoW Serial 98:D3:31:FB:12:34\r\nOK\r\n"
                                 : setUpButName(command);
  });
  port.remoteWhenKeyFalls_ = true;
  const SetupResult result = setUpModule(port, kPin, ModulePower::Kept);
  EXPECT_EQ(result.outcome, SetupOutcome::Done);
  EXPECT_EQ(port.commands_.back(), "AT+PSWD?") << "nothing sent once the remote came";
  EXPECT_FALSE(port.keyRaisedUnderRemote_);
  EXPECT_FALSE(port.key_);
  EXPECT_EQ(port.unread(), "1");
  EXPECT_EQ(port.baud_, kDataBaud);
}

std::string setUpAlready(const std::string& command) {
  return command == "AT+NAME?" ? "+NAME:PicoW Serial 98:D3:31:FB:12:34\r\nOK\r\n"
                               : setUpButName(command);
}

TEST(ModuleSetup, AModuleStillBootingAtPowerUpIsFoundInFullCommandModeAndResetWithKeyHigh) {
  // Powered up with the chip, it boots for 600 ms, reads KEY high and answers at 38400 only.
  ScriptedPort* self = nullptr;
  ScriptedPort port([&self](const std::string& command) -> std::string {
    if (self->nowUs() < 600'000 || self->baud_ != 38400) return "";
    return setUpAlready(command);
  });
  self = &port;
  port.startAt(20'000);
  const SetupResult result = setUpModule(port, kPin, ModulePower::UpWithChip);
  EXPECT_EQ(result.outcome, SetupOutcome::Done);
  EXPECT_EQ(result.dataBaud, kDataBaud);
  ASSERT_FALSE(port.commands_.empty());
  EXPECT_EQ(port.commands_.back(), "AT+RESET") << "full command mode ends only at a reset";
  EXPECT_TRUE(port.keyAtCommand_.back());
  EXPECT_FALSE(port.key_);
  EXPECT_LT(port.nowUs(), 1'000'000U) << "found as its boot ended, not after a full search";
}

TEST(ModuleSetup, LeavesMiniCommandModeByKeyAloneWhereThatIsEnough) {
  // A module set up already, in mini command mode at 115200. With KEY low, a module that reads
  // KEY as a level takes AT+RESET as data and says nothing; one that keeps command mode
  // answers and reboots. Either way KEY stays low from there on.
  for (const bool keepsCommandMode : {false, true}) {
    ScriptedPort* self = nullptr;
    size_t resetsTaken = 0;
    ScriptedPort port(
        [&self, &resetsTaken, keepsCommandMode](const std::string& command) -> std::string {
          if (!self->key_ && !keepsCommandMode) return "";
          if (command == "AT+RESET") resetsTaken += 1;
          return setUpAlready(command);
        });
    self = &port;
    EXPECT_EQ(setUpModule(port, kPin, ModulePower::Kept).outcome, SetupOutcome::Done);
    EXPECT_EQ(port.commands_.back(), "AT+RESET") << keepsCommandMode;
    EXPECT_EQ(std::count(port.commands_.begin(), port.commands_.end(), "AT+RESET"), 1)
        << keepsCommandMode;
    EXPECT_FALSE(port.keyAtCommand_.back()) << keepsCommandMode << ": AT+RESET with KEY low";
    EXPECT_EQ(resetsTaken, keepsCommandMode ? 1U : 0U);
    EXPECT_FALSE(port.key_);
    EXPECT_EQ(port.baud_, kDataBaud);
  }
}

}  // namespace
}  // namespace platform::bt_module
