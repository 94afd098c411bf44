#include "node_run.h"

#include <fcntl.h>
#include <unistd.h>

namespace orvane::monitor {

NodeRun::NodeRun(const NodeSetup& setup, const Timing& timing, LineWriter& out, LineWriter& err,
                 bool labelled, int endedFd, LinkTurns* turns)
    : setup_(setup), endedFd_(endedFd) {
  // Without its own stop the run could only be ended with all the others.
  if (::pipe2(stopFds_, O_CLOEXEC | O_NONBLOCK) != 0) stopFds_[0] = stopFds_[1] = -1;
  monitor_ = std::make_unique<Monitor>(setup_, timing, stopFds_[0], out, err,
                                       labelled ? effectiveNodeId(setup_.node) : "");
  if (turns && std::holds_alternative<RfcommAddress>(setup_.node.address)) {
    monitor_->takeTurns(*turns);
  }
}

NodeRun::~NodeRun() {
  if (thread_.joinable()) {
    stop();
    thread_.join();
  }
  monitor_.reset();
  bridge_.reset();
  for (int fd : stopFds_) {
    if (fd >= 0) ::close(fd);
  }
}

std::optional<int> NodeRun::open(BrokerSession* session, WebFront* web,
                                 std::optional<size_t> pageIndex) {
  if (stopFds_[0] < 0) {
    monitor_->say("cannot set up the node's run: out of file descriptors");
    return kExitFailure;
  }
  if (const std::optional<int> status = monitor_->openSinks()) return status;
  if (session) {
    bridge_ = session->attach(setup_, monitor_->sayer());
    MqttBridge* commands = bridge_.get();
    monitor_->addSink(bridge_, commands);
  }
  if (web && pageIndex) {
    WebFront::Sink page = web->sinkFor(*pageIndex);
    monitor_->addSink(std::move(page.sink), page.commands);
  }
  return std::nullopt;
}

void NodeRun::abandon(int status) {
  status_ = monitor_->abandon(status);
  ended_ = true;
}

void NodeRun::start() {
  thread_ = std::thread([this] {
    status_ = monitor_->run();
    ended_ = true;
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(endedFd_, &byte, 1);
  });
}

void NodeRun::stop() {
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(stopFds_[1], &byte, 1);
}

int NodeRun::join() {
  if (thread_.joinable()) thread_.join();
  return status_;
}

void NodeRun::detach(BrokerSession* session, bool retire) {
  if (session && bridge_) session->detach(bridge_, setup_, retire);
}

}  // namespace orvane::monitor
