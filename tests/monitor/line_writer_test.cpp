#include "line_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>

namespace orvane::monitor {
namespace {

using namespace std::chrono_literals;

// A pipe whose write end is a stdio stream, as standard output is.
struct Pipe {
  Pipe() {
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    readFd = fds[0];
    file = ::fdopen(fds[1], "w");
  }
  ~Pipe() {
    if (readFd >= 0) ::close(readFd);
    std::fclose(file);
  }
  // What is there now, waiting at most 50 ms for it.
  std::string readSome() {
    pollfd in{readFd, POLLIN, 0};
    if (::poll(&in, 1, 50) <= 0) return {};
    char buffer[4096];
    const ssize_t got = ::read(readFd, buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }
  int readFd = -1;
  std::FILE* file = nullptr;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(LineWriter, AReaderThatDoesNotReadHoldsUpNobodyAndIsToldWhatItMissed) {
  struct Case {
    const char* what;
    bool notesElsewhere;
  };
  for (const Case c : {Case{"notes in the stream itself", false}, Case{"notes elsewhere", true}}) {
    SCOPED_TRACE(c.what);
    Pipe stream;
    Pipe notes;
    LineWriter noteWriter(notes.file, "the notes");
    LineWriter writer(stream.file, "the stream", c.notesElsewhere ? &noteWriter : nullptr);
    const std::string line(199, 'x');
    constexpr size_t kLines = 2000;  // 400 kB: six times what the pipe and the queue hold
    // Two threads at once, as the poll loop and the MQTT client write to standard error.
    auto writeHalf = [&] {
      for (size_t i = 0; i < kLines / 2; ++i) writer.line(line);
    };
    auto other = std::async(std::launch::async, writeHalf);
    auto mine = std::async(std::launch::async, writeHalf);
    ASSERT_EQ(mine.wait_for(10s), std::future_status::ready) << "a write waited for the reader";
    ASSERT_EQ(other.wait_for(10s), std::future_status::ready) << "a write waited for the reader";
    EXPECT_GT(writer.flush(0ms), 0u);

    // Every line is either read whole or counted in the note.
    const std::regex note(
        "orvane-monitor: (\\d+) lines of the stream dropped while nobody read it\n");
    std::string text;
    std::string noted;
    std::smatch match;
    size_t dropped = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      text += stream.readSome();
      noted += notes.readSome();
      const std::string& withNote = c.notesElsewhere ? noted : text;
      if (std::regex_search(withNote, match, note)) {
        dropped = std::stoul(match[1]);
        if (count(text, line + "\n") + dropped == kLines) break;
      }
    }
    const size_t whole = count(text, line + "\n");
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(whole + dropped, kLines);
    // Nothing cut: what is not a whole line is the note.
    EXPECT_EQ(count(text, "\n"), whole + (c.notesElsewhere ? 0 : 1));
  }
}

TEST(LineWriter, AReaderThatHasGoneIsAFailureAndWritingOnWaitsForNothing) {
  Pipe stream;
  LineWriter writer(stream.file, "the stream");
  writer.line("first");
  ::close(stream.readFd);
  stream.readFd = -1;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (writer.failure() == 0 && std::chrono::steady_clock::now() < deadline) {
    writer.line("more");
    writer.flush(100ms);
  }
  EXPECT_EQ(writer.failure(), EPIPE);
}

TEST(LineWriter, AStreamNotOpenForWritingFailsAtOnce) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::FILE* readEnd = ::fdopen(fds[0], "r");
  {
    LineWriter writer(readEnd, "the stream");
    writer.line("lost");
    EXPECT_EQ(writer.failure(), EBADF);
  }
  std::fclose(readEnd);
  ::close(fds[1]);
}

}  // namespace
}  // namespace orvane::monitor
