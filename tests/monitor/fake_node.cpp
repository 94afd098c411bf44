#include "fake_node.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace orvane::monitor::testing_support {

FakeNode::FakeNode(FakeNodeBehaviour behaviour) : behaviour_(std::move(behaviour)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
}

std::unique_ptr<FakeNode> FakeNode::onTcp(FakeNodeBehaviour behaviour, uint16_t port) {
  std::unique_ptr<FakeNode> node(new FakeNode(std::move(behaviour)));
  node->listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(node->listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(node->listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(node->listenFd_, 1) != 0) {
    throw std::runtime_error("fake node cannot listen on port " + std::to_string(port));
  }
  socklen_t length = sizeof address;
  ::getsockname(node->listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  node->port_ = ntohs(address.sin_port);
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

void FakeNode::stop() {
  if (!thread_.joinable()) return;
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &byte, 1);
  thread_.join();
  for (int* fd : {&clientFd_, &listenFd_, &ptySlaveFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::string FakeNode::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

int FakeNode::accepted() {
  std::lock_guard lock(mutex_);
  return accepted_;
}

bool FakeNode::waitForReceived(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void FakeNode::handle(int fd, char byte) {
  {
    std::lock_guard lock(mutex_);
    received_ += byte;
  }
  changed_.notify_all();
  if (byte >= '2' && byte <= '7') {
    outputs_[(byte - '2') / 2] = (byte - '2') % 2 == 0;
    return;
  }
  if (byte != '1' || requests_++ < behaviour_.ignoreFirst) return;
  std::string record = behaviour_.readings;
  if (behaviour_.withOutputs) {
    for (bool on : outputs_) record += on ? ",1" : ",0";
  }
  size_t from = 0;
  std::vector<size_t> cuts = behaviour_.splitAt;
  cuts.push_back(record.size());
  for (size_t to : cuts) {
    if (from > 0) std::this_thread::sleep_for(behaviour_.pause);
    [[maybe_unused]] const ssize_t sent = ::write(fd, record.data() + from, to - from);
    from = to;
  }
}

void FakeNode::serve() {
  for (;;) {
    // One client at a time: a second one waits in the backlog.
    pollfd fds[3] = {
        {wake_[0], POLLIN, 0}, {clientFd_ < 0 ? listenFd_ : -1, POLLIN, 0}, {clientFd_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[0].revents) return;
    if (fds[1].revents) {
      clientFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      {
        std::lock_guard lock(mutex_);
        ++accepted_;
      }
      if (behaviour_.dropClients && clientFd_ >= 0) {
        ::close(clientFd_);
        clientFd_ = -1;
      }
      continue;
    }
    if (fds[2].revents) {
      char buffer[64];
      const ssize_t got = ::read(clientFd_, buffer, sizeof buffer);
      if (got <= 0) {
        ::close(clientFd_);
        clientFd_ = -1;
        if (listenFd_ < 0) return;  // a pty has no second client
        continue;
      }
      for (ssize_t i = 0; i < got; ++i) handle(clientFd_, buffer[i]);
    }
  }
}

}  // namespace orvane::monitor::testing_support
