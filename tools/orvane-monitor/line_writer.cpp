#include "line_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace orvane::monitor {
namespace {

// A pipe that polls writable has room for at least this much, and takes it whole.
constexpr size_t kMaxPiece = 512;

}  // namespace

struct LineWriter::State {
  std::FILE* file = nullptr;
  int fd = -1;
  std::string streamName;
  LineWriter* notes = nullptr;  // null: notes go into this stream

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;  // whole lines, the first perhaps partly written
  size_t queuedBytes = 0;
  size_t writtenOfFirst = 0;
  uint64_t dropped = 0;
  int failure = 0;
  bool stopping = false;
  bool finished = false;
  int wakeFd = -1;  // tells a thread waiting for room to stop

  ~State() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // Queues TEXT whole, or counts it as dropped.
  void enqueueLocked(std::string text) {
    if (failure != 0) return;
    if (queuedBytes + text.size() > kQueueBytes) {
      ++dropped;
      return;
    }
    queuedBytes += text.size();
    queue.push_back(std::move(text));
    changed.notify_all();
  }

  // Once the reader has taken everything, it is told what it missed.
  void noteDroppedLocked(std::unique_lock<std::mutex>& lock) {
    if (!queue.empty() || dropped == 0) return;
    const uint64_t count = std::exchange(dropped, 0);
    const std::string note = "orvane-monitor: " + std::to_string(count) +
                             (count == 1 ? " line" : " lines") + " of " + streamName +
                             " dropped while nobody read it";
    if (!notes) {
      enqueueLocked(note + "\n");
      return;
    }
    lock.unlock();
    notes->line(note);
    lock.lock();
  }

  void failLocked(int error) {
    failure = error;
    queue.clear();
    queuedBytes = 0;
    writtenOfFirst = 0;
    changed.notify_all();
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || (!queue.empty() && failure == 0); });
      if (stopping) break;
      const std::string& first = queue.front();
      const size_t length = std::min(kMaxPiece, first.size() - writtenOfFirst);
      char piece[kMaxPiece];
      first.copy(piece, length, writtenOfFirst);
      lock.unlock();

      pollfd watched[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
      int ready;
      do {
        ready = ::poll(watched, 2, -1);
      } while (ready < 0 && errno == EINTR);
      ssize_t written = 0;
      int error = 0;
      if (watched[1].revents != 0) {
        lock.lock();
        break;
      }
      if ((watched[0].revents & (POLLERR | POLLNVAL)) != 0 && (watched[0].revents & POLLOUT) == 0) {
        error = EPIPE;
      } else {
        do {
          written = ::write(fd, piece, length);
        } while (written < 0 && errno == EINTR);
        if (written < 0 && errno != EAGAIN) error = errno;
      }

      lock.lock();
      if (error != 0) {
        failLocked(error);
        continue;
      }
      if (written <= 0) continue;
      writtenOfFirst += static_cast<size_t>(written);
      if (writtenOfFirst == queue.front().size()) {
        queuedBytes -= queue.front().size();
        queue.pop_front();
        writtenOfFirst = 0;
        noteDroppedLocked(lock);
      }
      changed.notify_all();
    }
    finished = true;
    changed.notify_all();
  }
};

LineWriter::LineWriter(std::FILE* file, std::string streamName, LineWriter* notes)
    : state_(std::make_shared<State>()) {
  state_->file = file;
  state_->streamName = std::move(streamName);
  state_->notes = notes;
  std::fflush(file);
  state_->fd = ::fileno(file);
  if (state_->fd < 0) return;
  const int flags = ::fcntl(state_->fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
    // Closed before the program started (the number may belong to something else by now):
    // nothing can be written to it.
    state_->failure = EBADF;
    state_->fd = -1;
    return;
  }
  // Never 0 to 2: with one of those closed, the wake-up would take its place.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  state_->wakeFd = wake >= 0 ? ::fcntl(wake, F_DUPFD_CLOEXEC, 3) : -1;
  if (wake >= 0) ::close(wake);
  if (state_->wakeFd < 0) {
    state_->fd = -1;  // written at once, as a memory stream is
    return;
  }
  // The thread holds the state too: if the reader never makes room, the thread may outlive
  // the writer without touching freed memory.
  thread_ = std::thread([state = state_] { state->run(); });
}

LineWriter::~LineWriter() {
  flush(kCloseTimeout);
  if (state_->fd < 0) return;
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->changed.notify_all();
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(state_->wakeFd, &one, sizeof one);
  const bool finished =
      state_->changed.wait_for(lock, kCloseTimeout, [&] { return state_->finished; });
  lock.unlock();
  // A write the reader holds up ends with the process.
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void LineWriter::line(std::string_view text) {
  std::string whole(text);
  whole += '\n';
  if (state_->fd < 0) {
    std::lock_guard lock(state_->mutex);
    if (state_->failure != 0) return;
    if (std::fputs(whole.c_str(), state_->file) < 0 || std::fflush(state_->file) != 0) {
      state_->failure = errno != 0 ? errno : EIO;
    }
    return;
  }
  std::unique_lock lock(state_->mutex);
  state_->enqueueLocked(std::move(whole));
}

int LineWriter::failure() const {
  std::lock_guard lock(state_->mutex);
  return state_->failure;
}

size_t LineWriter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, timeout, [&] {
    return state_->fd < 0 || state_->failure != 0 ||
           (state_->queue.empty() && state_->dropped == 0);
  });
  return state_->queue.size();
}

}  // namespace orvane::monitor
