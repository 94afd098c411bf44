/*
 * Runs a program with its standard output and error on two pipes and turns what it writes into
 * lines. There is no reader thread: waitForLine() and wait() call pump(), which reads both pipes,
 * so a program filling one does not stall while the test waits on the other. Lines are kept, with
 * a count per stream of those waitForLine() has examined. Once status_ is set the program has been
 * reaped and its pid is no longer used.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// With "ab\ncd" in `partial`, "ab" becomes a line and "cd" stays until its newline arrives.
void splitLines(std::string& partial, std::vector<std::string>& lines) {
  size_t end;
  while ((end = partial.find('\n')) != std::string::npos) {
    lines.push_back(partial.substr(0, end));
    partial.erase(0, end + 1);
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int out[2];
  int err[2];
  // Close-on-exec keeps these ends out of programs started later; dup2() clears the flag on the
  // child's copies, so streams 1 and 2 survive exec.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // A test that dies (a timeout, a crash) takes its programs with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
}

ChildProcess::~ChildProcess() {
  // A reaped pid may already belong to another process, so it must not be killed.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

bool ChildProcess::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (outFd_ < 0 && errFd_ < 0) return false;
  ::poll(fds, 2, static_cast<int>(timeout.count()));
  const auto drain = [](int& fd, short revents, std::string& partial,
                        std::vector<std::string>& lines) {
    // A hangup counts as well: reading on returns what is left in the pipe, then its end.
    if (fd < 0 || !revents) return;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      ::close(fd);
      fd = -1;
      // Text cut off without a newline still counts as the last line.
      if (!partial.empty()) lines.push_back(std::exchange(partial, {}));
      return;
    }
    partial.append(buffer, static_cast<size_t>(got));
    splitLines(partial, lines);
  };
  drain(outFd_, fds[0].revents, outPartial_, outLines_);
  drain(errFd_, fds[1].revents, errPartial_, errLines_);
  return outFd_ >= 0 || errFd_ >= 0;
}

std::optional<std::string> ChildProcess::waitForLine(
    Stream stream, const std::function<bool(const std::string&)>& wanted,
    std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // A reference, so the next call resumes after the last line examined, matched or not.
  size_t& seen = stream == Stream::Out ? outSeen_ : errSeen_;
  for (;;) {
    const std::vector<std::string>& all = lines(stream);
    // Lines already read come before the checks of time and stream, so a zero timeout can match
    // and a closed stream's last lines are found.
    while (seen < all.size()) {
      const std::string& line = all[seen++];
      if (wanted(line)) return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    const int fd = stream == Stream::Out ? outFd_ : errFd_;
    if (fd < 0) return std::nullopt;
    pump(left);
  }
}

std::optional<std::string> ChildProcess::waitForLineContaining(Stream stream,
                                                               const std::string& text,
                                                               std::chrono::milliseconds timeout) {
  return waitForLine(
      stream, [&](const std::string& line) { return line.find(text) != std::string::npos; },
      timeout);
}

void ChildProcess::signal(int number) {
  if (!status_) ::kill(pid_, number);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int raw = 0;
    const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // Output written just before the exit may still be in the pipes.
      while (pump(std::chrono::milliseconds(100))) {
      }
      // Death by SIGTERM (15) gives 143.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      // Keeps signal() and the destructor off the reaped pid; a later wait() returns -1.
      status_ = -1;
      return std::nullopt;
    }
    pump(std::chrono::milliseconds(20));
  }
}

}  // namespace test_support
