#include "command_session.h"

#include <cstring>

#include "at_replies.h"

namespace platform::bt_module {

namespace {

// Replies usually come well within this; a module silent for longer is taken as not there.
constexpr uint64_t kReplyIdleUs = 100'000;

}  // namespace

CommandLine& CommandLine::add(std::string_view text) {
  for (const char c : text) {
    if (length_ < kCommandSize) text_[length_++] = c;
  }
  return *this;
}

Reply Session::exchange(std::string_view command) {
  value_[0] = '\0';
  if (port_.remoteConnected() || !timeLeft()) return Reply::Silent;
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

void Session::pauseFor(uint64_t us) {
  const uint64_t end = port_.nowUs() + us;
  port_.pause(end < deadlineUs_ ? end : deadlineUs_);
}

// One reply line without its CR LF into line_; false if the module fell silent first. An
// overlong line is cut, not allowed to run into the next one.
bool Session::readLine() {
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

}  // namespace platform::bt_module
