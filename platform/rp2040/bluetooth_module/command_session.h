// One command-mode conversation with the module: a command line out, its reply lines in, each
// wait bounded by the reply time and by the conversation's own deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "module_port.h"

namespace platform::bt_module {

enum class Reply : uint8_t { Ok, Error, Silent };

// A command line of at most this many characters: "AT+NAME=" and a 30-character name, or the
// quoted 16-digit PIN.
inline constexpr size_t kCommandSize = 48;

class CommandLine {
 public:
  CommandLine& add(std::string_view text);
  std::string_view text() const { return {text_, length_}; }

 private:
  char text_[kCommandSize] = {};
  size_t length_ = 0;
};

class Session {
 public:
  Session(ModulePort& port, uint64_t deadlineUs) : port_(port), deadlineUs_(deadlineUs) {}

  ModulePort& port() { return port_; }
  uint64_t deadlineUs() const { return deadlineUs_; }
  void setDeadline(uint64_t deadlineUs) { deadlineUs_ = deadlineUs; }
  bool timeLeft() { return port_.nowUs() < deadlineUs_; }
  // Time is left and no remote device has connected: once one has, nothing more may be sent.
  bool mayGoOn() { return timeLeft() && !port_.remoteConnected(); }

  // Sends `command` and reads reply lines up to OK or an error. A "+KEY:value" line on the way
  // is kept for value(). Nothing is sent once a remote device has connected, since it might
  // receive it; to the dialogue that is a module gone silent.
  Reply exchange(std::string_view command) { return exchange(command, Patience::Usual); }
  // The same, waiting for each reply line as long as the command sheets allow anything to take:
  // for a module that was too slow for the usual wait, when nothing else is left to try.
  Reply patientExchange(std::string_view command) { return exchange(command, Patience::Utmost); }

  std::string_view value() const { return value_; }

  // Holds for `us` (or to the deadline), reading nothing.
  void pauseFor(uint64_t us);

  // Reads and drops what the module still sends until it has been quiet for as long as any
  // reply may take (or the deadline passes, or a remote connects): an answer that comes late
  // must not be taken for the next command's. True if anything came.
  bool waitForQuiet();

 private:
  static constexpr size_t kLineSize = 64;

  enum class Patience : uint8_t { Usual, Utmost };

  Reply exchange(std::string_view command, Patience patience);
  bool readLine(Patience patience);

  ModulePort& port_;
  uint64_t deadlineUs_;
  char line_[kLineSize] = {};
  char value_[kLineSize] = {};
};

}  // namespace platform::bt_module
