// A program run by a test, with its standard output and error read as lines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  enum class Stream { Out, Err };

  // Waits for a complete line on the stream that satisfies `wanted`, reading both streams
  // meanwhile; returns it, or nothing when the time ran out or the program closed the stream.
  std::optional<std::string> waitForLine(Stream stream,
                                         const std::function<bool(const std::string&)>& wanted,
                                         std::chrono::milliseconds timeout);
  std::optional<std::string> waitForLineContaining(Stream stream, const std::string& text,
                                                   std::chrono::milliseconds timeout);

  void signal(int number);

  // Waits for the program to end, reading all it still writes; its exit status, or nothing if
  // it had to be killed after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);

  // Every complete line seen so far.
  const std::vector<std::string>& lines(Stream stream) const {
    return stream == Stream::Out ? outLines_ : errLines_;
  }
  pid_t pid() const { return pid_; }

 private:
  // Reads what is there, waiting at most `timeout`; false once both streams are closed.
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string outPartial_;
  std::string errPartial_;
  std::vector<std::string> outLines_;
  std::vector<std::string> errLines_;
  size_t outSeen_ = 0;
  size_t errSeen_ = 0;
  std::optional<int> status_;
};

}  // namespace test_support

// The monitor's and the MQTT bridge's tests name it from their own namespace.
namespace orvane::monitor::testing_support {
using test_support::ChildProcess;
}  // namespace orvane::monitor::testing_support
