/*
 * Plays a scripted peer over TCP or a pseudo-terminal on one background thread. The factories
 * prepare the descriptors first and then start the thread, which loops in serve(): it polls a wake
 * pipe, the listener and the one client, and passes received bytes singly to handle(), which
 * records them, switches outputs or replies. The counters and levels that tests read are guarded
 * by mutex_; the client descriptor and the streaming flag belong to the thread alone from its
 * start until stop() has joined it.
 */
#include "fake_node.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace orvane::monitor::testing_support {

FakeNode::FakeNode(FakeNodeBehaviour behaviour) : behaviour_(std::move(behaviour)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
}

std::unique_ptr<FakeNode> FakeNode::onTcp(FakeNodeBehaviour behaviour, uint16_t port) {
  std::unique_ptr<FakeNode> node(new FakeNode(std::move(behaviour)));
  node->listener_ = std::make_unique<test_support::TcpListener>(port);
  if (!node->listener_->listening()) {
    throw std::runtime_error("fake node cannot listen on port " + std::to_string(port));
  }
  node->port_ = node->listener_->port();
  // port_ is set before the thread starts, so port() can read it without a lock. The raw pointer
  // stays valid because the destructor joins the thread through stop() before the members go.
  node->thread_ = std::thread([n = node.get()] { n->serve(); });
  return node;
}

std::unique_ptr<FakeNode> FakeNode::onPty(FakeNodeBehaviour behaviour) {
  std::unique_ptr<FakeNode> node(new FakeNode(std::move(behaviour)));
  int master = -1;
  char name[256];
  if (::openpty(&master, &node->ptySlaveFd_, name, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty");
  }
  // Holding the slave open keeps the master from reporting a hang-up before the monitor opens
  // it; raw mode so that nothing is echoed back before the monitor sets its own.
  termios tio{};
  ::tcgetattr(node->ptySlaveFd_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(node->ptySlaveFd_, TCSANOW, &tio);
  node->clientFd_ = master;
  node->devicePath_ = name;
  node->thread_ = std::thread([n = node.get()] { n->serve(); });
  return node;
}

FakeNode::~FakeNode() {
  stop();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

// The byte in the wake pipe ends the poll in serve(). The descriptors are closed only after the
// join, since the thread uses them without a lock. A second call, such as the destructor's after
// an explicit stop, finds no joinable thread and returns.
void FakeNode::stop() {
  if (!thread_.joinable()) return;
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &byte, 1);
  thread_.join();
  for (int* fd : {&clientFd_, &ptySlaveFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (listener_) listener_->close();
}

size_t FakeNode::mostUnanswered() {
  std::lock_guard lock(mutex_);
  return mostUnanswered_;
}

size_t FakeNode::dropped() {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::array<bool, 3> FakeNode::outputs() {
  std::lock_guard lock(mutex_);
  return outputs_;
}

std::string FakeNode::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::chrono::steady_clock::time_point> FakeNode::requestTimes() {
  std::lock_guard lock(mutex_);
  return requestTimes_;
}

int FakeNode::accepted() {
  std::lock_guard lock(mutex_);
  return accepted_;
}

// Bytes that are already there satisfy the predicate at once; false means the timeout passed
// first.
bool FakeNode::waitForReceived(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

// The node's receive queue: what a peer sends beyond it before the reply is lost.
constexpr size_t kReceiveQueue = 31;

void FakeNode::handle(int fd, char byte) {
  {
    std::lock_guard lock(mutex_);
    // With 31 bytes unanswered, the next one only raises dropped_: it never reaches received_ and
    // has no effect on outputs or replies.
    if (unanswered_ >= kReceiveQueue) {
      ++dropped_;
      return;
    }
    mostUnanswered_ = std::max(mostUnanswered_, ++unanswered_);
    received_ += byte;
    if (byte == '1') requestTimes_.push_back(std::chrono::steady_clock::now());
  }
  changed_.notify_all();
  if (byte >= '2' && byte <= '7') {
    if (switches_++ < behaviour_.ignoreSwitchesFirst) return;
    std::lock_guard lock(mutex_);
    // Even offsets from '2' switch on, odd ones off: '5' is offset 3, so index 1 goes off, and '6'
    // is offset 4, so index 2 goes on.
    outputs_[(byte - '2') / 2] = (byte - '2') % 2 == 0;
    return;
  }
  if (byte != '1' || requests_++ < behaviour_.ignoreFirst) return;
  if (streaming_ && !behaviour_.streamAfterReply) return;
  int accepted;
  {
    std::lock_guard lock(mutex_);
    accepted = accepted_;
  }
  if (accepted <= behaviour_.closeOnRequestFirst && onTcp()) {
    closeClient();
    return;
  }
  if (!std::exchange(firstReplySent_, true))
    std::this_thread::sleep_for(behaviour_.firstReplyDelay);
  std::string record = behaviour_.readings;
  if (behaviour_.withOutputs) {
    // outputs() locks mutex_ itself, so the lock must not be held here.
    for (bool on : outputs()) record += on ? ",1" : ",0";
  }
  {
    std::lock_guard lock(mutex_);
    unanswered_ = 0;
  }
  size_t from = 0;
  std::vector<size_t> cuts = behaviour_.splitAt;
  cuts.push_back(record.size());
  record += behaviour_.trailing;
  // Moving the last cut past the trailing bytes sends them in the same write as the record's end.
  // A 16-byte record with cuts 3, 9, 15 goes out as 3, 6, 6 and 1 bytes. The offsets must ascend
  // and stay within the record, as the lengths are unsigned differences.
  cuts.back() = record.size();
  for (size_t to : cuts) {
    if (from > 0) std::this_thread::sleep_for(behaviour_.pause);
    // A pty is no socket.
    [[maybe_unused]] const ssize_t sent =
        onTcp() ? ::send(fd, record.data() + from, to - from, MSG_NOSIGNAL)
                : ::write(fd, record.data() + from, to - from);
    from = to;
  }
  streaming_ = !behaviour_.stream.empty();
}

void FakeNode::closeClient() {
  if (clientFd_ >= 0) ::close(clientFd_);
  clientFd_ = -1;
  streaming_ = false;
  std::lock_guard lock(mutex_);
  unanswered_ = 0;
}

// Whatever the client does not take at once is simply not sent.
void FakeNode::stream() {
  [[maybe_unused]] const ssize_t sent = ::send(
      clientFd_, behaviour_.stream.data(), behaviour_.stream.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void FakeNode::serve() {
  for (;;) {
    // One client at a time: a second one waits in the backlog.
    const bool streaming = streaming_ && clientFd_ >= 0;
    const short clientEvents =
        POLLIN | (streaming && behaviour_.streamPause.count() == 0 ? POLLOUT : 0);
    // poll() ignores negative descriptors, so the listener is watched only while there is no
    // client.
    pollfd fds[3] = {{wake_[0], POLLIN, 0},
                     {clientFd_ < 0 && onTcp() ? listener_->fd() : -1, POLLIN, 0},
                     {clientFd_, clientEvents, 0}};
    const int timeout = streaming && behaviour_.streamPause.count() > 0
                            ? static_cast<int>(behaviour_.streamPause.count())
                            : -1;
    const int ready = ::poll(fds, 3, timeout);
    if (ready < 0) continue;
    if (fds[0].revents) return;
    if (ready == 0 || (fds[2].revents & POLLOUT)) {
      stream();
      // A request can arrive together with room to write; it is read in this same round.
      if (!(fds[2].revents & POLLIN)) continue;
    }
    if (fds[1].revents) {
      clientFd_ = listener_->accept(0);
      {
        std::lock_guard lock(mutex_);
        ++accepted_;
        unanswered_ = 0;
      }
      if (behaviour_.dropClients && clientFd_ >= 0) closeClient();
      streaming_ = clientFd_ >= 0 && !behaviour_.stream.empty() && !behaviour_.streamAfterReply;
      continue;
    }
    if (fds[2].revents) {
      char buffer[64];
      const ssize_t got = ::read(clientFd_, buffer, sizeof buffer);
      if (got <= 0) {
        closeClient();
        if (!onTcp()) return;  // a pty has no second client
        continue;
      }
      // handle() may close the client, and the rest of the buffer is then discarded with that
      // connection.
      for (ssize_t i = 0; i < got && clientFd_ >= 0; ++i) handle(clientFd_, buffer[i]);
    }
  }
}

}  // namespace orvane::monitor::testing_support
