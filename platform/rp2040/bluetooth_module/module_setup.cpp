#include "module_setup.h"

#include <cstring>
#include <string_view>

#include "at_replies.h"

namespace platform::bt_module {

namespace {

// Replies usually come well within this; a module silent for longer is taken as not there.
constexpr uint64_t kReplyIdleUs = 100'000;
// Time for the module to see KEY change before the next command.
constexpr uint64_t kKeySettleUs = 10'000;
// Kept back from the bound for the step that returns the module to data mode.
constexpr uint64_t kReturnReserveUs = 200'000;

constexpr std::string_view kDataModeUart = "115200,0,0";
constexpr std::string_view kSlaveRole = "0";

enum class Reply : uint8_t { Ok, Error, Silent };

// A command line of at most this many characters: "AT+NAME=" and a 30-character name, or the
// quoted 16-digit PIN.
constexpr size_t kCommandSize = 48;
constexpr size_t kLineSize = 64;

class Session {
 public:
  Session(ModulePort& port, uint64_t deadlineUs) : port_(port), deadlineUs_(deadlineUs) {}

  void setDeadline(uint64_t deadlineUs) { deadlineUs_ = deadlineUs; }
  bool timeLeft() { return port_.nowUs() < deadlineUs_; }

  // Sends `command` and reads reply lines up to OK or an error. A "+KEY:value" line on the way
  // is kept for value(). Nothing is sent once a remote device has connected, since it might
  // receive it; to the dialogue that is a module gone silent.
  Reply exchange(std::string_view command) {
    value_[0] = '\0';
    if (port_.remoteConnected()) return Reply::Silent;
    char out[kCommandSize + 3];
    if (command.size() > kCommandSize) return Reply::Error;
    std::memcpy(out, command.data(), command.size());
    std::memcpy(out + command.size(), "\r\n", 3);
    port_.write(out);
    for (;;) {
      if (!readLine()) return Reply::Silent;
      const std::string_view text(line_);
      switch (classifyLine(text)) {
        case LineKind::Ok:
          return Reply::Ok;
        case LineKind::Error:
          return Reply::Error;
        case LineKind::Value: {
          const std::string_view found = replyValue(text);
          const size_t length = found.size() < kLineSize - 1 ? found.size() : kLineSize - 1;
          std::memcpy(value_, found.data(), length);
          value_[length] = '\0';
          break;
        }
        case LineKind::Other:
          break;
      }
    }
  }

  std::string_view value() const { return value_; }

 private:
  // One reply line without its CR LF into line_; false if the module fell silent first. An
  // overlong line is cut, not allowed to run into the next one.
  bool readLine() {
    size_t length = 0;
    for (;;) {
      const uint64_t idleEnd = port_.nowUs() + kReplyIdleUs;
      const int byte = port_.readByte(idleEnd < deadlineUs_ ? idleEnd : deadlineUs_);
      if (byte < 0) return false;
      if (byte == '\n') break;
      if (byte != '\r' && length < kLineSize - 1) line_[length++] = static_cast<char>(byte);
    }
    line_[length] = '\0';
    return true;
  }

  ModulePort& port_;
  uint64_t deadlineUs_;
  char line_[kLineSize] = {};
  char value_[kLineSize] = {};
};

void waitUs(ModulePort& port, uint64_t us) {
  const uint64_t end = port.nowUs() + us;
  while (port.readByte(end) >= 0) {
  }
}

// "AT" answered with OK at one of the bauds: the module is in command mode at that baud. An
// error reply means the baud is right but the line began with noise from a probe at another
// baud, so that baud gets a second try.
bool findBaud(ModulePort& port, Session& session, uint32_t& baud) {
  for (const uint32_t candidate : kModuleBauds) {
    if (!session.timeLeft()) return false;
    port.setBaud(candidate);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const Reply reply = session.exchange("AT");
      if (reply == Reply::Ok) {
        baud = candidate;
        return true;
      }
      if (reply == Reply::Silent) break;
    }
  }
  return false;
}

class CommandLine {
 public:
  CommandLine& add(std::string_view text) {
    for (const char c : text) {
      if (length_ < kCommandSize) text_[length_++] = c;
    }
    return *this;
  }
  std::string_view text() const { return {text_, length_}; }

 private:
  char text_[kCommandSize] = {};
  size_t length_ = 0;
};

struct Progress {
  bool refused = false;
  bool silent = false;
  bool uartSet = false;

  // Notes a reply; false once the module has gone silent, which ends the settings.
  bool note(Reply reply) {
    if (reply == Reply::Error) refused = true;
    if (reply == Reply::Silent) silent = true;
    return !silent;
  }
};

// The PIN in the form the firmware's version suggests, and if that is refused, the other one.
Reply writePin(Session& session, std::string_view pin, PinSyntax preferred) {
  const PinSyntax other = preferred == PinSyntax::Quoted ? PinSyntax::Bare : PinSyntax::Quoted;
  Reply reply = Reply::Error;
  for (const PinSyntax syntax : {preferred, other}) {
    const std::string_view digits = pinForSyntax(pin, syntax);
    CommandLine command;
    command.add("AT+PSWD=");
    if (syntax == PinSyntax::Quoted) {
      command.add("\"").add(digits).add("\"");
    } else {
      command.add(digits);
    }
    reply = session.exchange(command.text());
    if (reply != Reply::Error) return reply;
  }
  return reply;
}

// Brings one setting to `wanted`: a query, and a write only if the answer differs. An error
// reply to the query counts as a difference, so the write's answer is what decides.
template <typename Write>
Reply ensureSetting(Session& session, std::string_view query, std::string_view wanted,
                    Write write) {
  const Reply answer = session.exchange(query);
  if (answer == Reply::Silent) return answer;
  if (answer == Reply::Ok && session.value() == wanted) return Reply::Ok;
  return write();
}

// False once the module has gone silent.
bool makeSettings(Session& session, std::string_view pin, Progress& progress) {
  const Reply address = session.exchange("AT+ADDR?");
  if (address == Reply::Silent) return false;
  // Without its address the module cannot be given its name; the rest is still worth doing.
  char name[kModuleNameSize] = {};
  const bool named = address == Reply::Ok && moduleNameFromAddress(session.value(), name);
  if (!named) progress.refused = true;

  const Reply version = session.exchange("AT+VERSION?");
  if (version == Reply::Silent) return false;
  const PinSyntax syntax =
      version == Reply::Ok ? pinSyntaxForVersion(session.value()) : PinSyntax::Bare;

  if (named && !progress.note(ensureSetting(session, "AT+NAME?", name, [&] {
        return session.exchange(CommandLine().add("AT+NAME=").add(name).text());
      }))) {
    return false;
  }
  if (!progress.note(ensureSetting(session, "AT+ROLE?", kSlaveRole,
                                   [&] { return session.exchange("AT+ROLE=0"); }))) {
    return false;
  }
  if (!progress.note(ensureSetting(session, "AT+PSWD?", pinForSyntax(pin, syntax),
                                   [&] { return writePin(session, pin, syntax); }))) {
    return false;
  }
  const Reply uart = ensureSetting(session, "AT+UART?", kDataModeUart, [&] {
    return session.exchange(CommandLine().add("AT+UART=").add(kDataModeUart).text());
  });
  progress.uartSet = uart == Reply::Ok;
  return progress.note(uart);
}

}  // namespace

SetupResult setUpModule(ModulePort& port, const char* pin) {
  // A connected remote device would receive every command as data, the PIN among them.
  if (port.remoteConnected()) return {SetupOutcome::RemoteConnected, kDataBaud};

  const uint64_t start = port.nowUs();
  Session session(port, start + kSetupBoundUs - kReturnReserveUs);
  port.setKey(true);
  waitUs(port, kKeySettleUs);

  uint32_t foundBaud = 0;
  if (!findBaud(port, session, foundBaud)) {
    port.setKey(false);
    port.setBaud(kDataBaud);
    return {SetupOutcome::NotFound, kDataBaud};
  }

  Progress progress;
  if (!makeSettings(session, pin, progress)) progress.silent = true;

  // KEY low first: a reset with KEY high would bring the module up in command mode again.
  port.setKey(false);
  waitUs(port, kKeySettleUs);
  session.setDeadline(start + kSetupBoundUs);
  const Reply reset = session.exchange("AT+RESET");
  if (reset == Reply::Silent) progress.silent = true;
  // AT+UART takes effect at that reset; if it was not taken, the module keeps its old baud.
  const uint32_t dataBaud = progress.uartSet ? kDataBaud : foundBaud;
  port.setBaud(dataBaud);

  if (progress.silent) return {SetupOutcome::WentSilent, dataBaud};
  if (progress.refused || reset == Reply::Error) return {SetupOutcome::SomeRefused, dataBaud};
  return {SetupOutcome::Done, dataBaud};
}

}  // namespace platform::bt_module
