#include "command_session.h"

#include <cstring>

#include "at_replies.h"

namespace platform::bt_module {

namespace {

// How long the first byte of a reply line may keep the module waiting. The modules' command
// sheets give reply times as "usually well under 100 ms", which is no bound: a query answered
// after 110 ms and a settings write (it goes to the module's flash) answered after 150 ms must
// still work. 300 ms is twice the slower of those, and still well short of the one longer
// wait the sheets name, AT+RESET's "up to about a second". Every probe at a wrong baud costs
// this much, so it is not made longer on a guess; a module slower still is met by the give-up
// path, which waits that second.
constexpr uint64_t kReplyFirstByteUs = 300'000;
// The longest the sheets let the module keep anyone waiting: AT+RESET's "up to about a
// second" before it is usable again.
constexpr uint64_t kUtmostReplyFirstByteUs = 1'000'000;
// Within a line the module sends its bytes back to back: one frame is 2.1 ms at 4800, the
// slowest baud looked at, so a gap of a few frames ends a line that stopped part way.
constexpr uint64_t kReplyGapUs = 10'000;

}  // namespace

CommandLine& CommandLine::add(std::string_view text) {
  for (const char c : text) {
    if (length_ < kCommandSize) text_[length_++] = c;
  }
  return *this;
}

Reply Session::exchange(std::string_view command, Patience patience) {
  value_[0] = '\0';
  if (port_.remoteConnected() || !timeLeft()) return Reply::Silent;
  char out[kCommandSize + 3];
  if (command.size() > kCommandSize) return Reply::Error;
  std::memcpy(out, command.data(), command.size());
  std::memcpy(out + command.size(), "\r\n", 3);
  // Left over from a probe at another baud, or noise: not part of this reply.
  port_.discardReceived();
  port_.write(out);
  // A module slower than the wait answers a command after the next one has gone out; its
  // answer must not be taken for this one's. Only a query is answered with a value line, so
  // an OK after one ends an earlier query's answer when this command is none, and the wait
  // goes on. (A bare OK fits any command: some modules answer queries so.)
  const bool query = command.ends_with('?');
  bool strayValue = false;
  for (;;) {
    if (!readLine(patience)) return Reply::Silent;
    const std::string_view text(line_);
    switch (classifyLine(text)) {
      case LineKind::Ok:
        if (!strayValue) return Reply::Ok;
        value_[0] = '\0';
        strayValue = false;
        break;
      case LineKind::Error:
        return Reply::Error;
      case LineKind::Value: {
        if (!query) {
          strayValue = true;
          break;
        }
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

bool Session::waitForQuiet() {
  for (bool heard = false;; heard = true) {
    const uint64_t quietEnd = port_.nowUs() + kUtmostReplyFirstByteUs;
    if (port_.readByte(quietEnd < deadlineUs_ ? quietEnd : deadlineUs_) < 0) return heard;
  }
}

// One reply line without its CR LF into line_; false if the module fell silent first or a
// remote device connected. An overlong line is cut, not allowed to run into the next one.
bool Session::readLine(Patience patience) {
  size_t length = 0;
  const uint64_t firstByteUs =
      patience == Patience::Utmost ? kUtmostReplyFirstByteUs : kReplyFirstByteUs;
  for (uint64_t waitUs = firstByteUs;; waitUs = kReplyGapUs) {
    const uint64_t idleEnd = port_.nowUs() + waitUs;
    const int byte = port_.readByte(idleEnd < deadlineUs_ ? idleEnd : deadlineUs_);
    if (byte < 0) return false;
    if (byte == '\n') break;
    if (byte != '\r' && length < kLineSize - 1) line_[length++] = static_cast<char>(byte);
  }
  line_[length] = '\0';
  return true;
}

}  // namespace platform::bt_module
