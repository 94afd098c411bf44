// Where the listener's connections wait for their requests: one thread reads all of them as
// they come (epoll), and only a request that has arrived whole, within its bounds of size,
// header count and time, is handed on to a worker. A client that sends slowly, a byte now and
// then, or nothing at all holds no worker, and is cut off once its time is up; the framing is
// Debian's http-parser's, the request itself is read again by the server from the bytes kept.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orvane::monitor {

struct GateLimits {
  size_t head;     // request line and header fields, in bytes
  size_t headers;  // header fields
  size_t body;     // bytes
  // From the connection's start (or the end of its previous answer) until the whole request
  // is in; silence until then just closes it.
  std::chrono::milliseconds time;
  // Connections waiting for their requests at once; more are refused at the door.
  size_t connections;
};

// A connection whose request is whole: `request` is that request's bytes, `following` what the
// client sent after it (a pipelined request), `served` the requests it had before.
struct ArrivedRequest {
  int fd = -1;
  std::string request;
  std::string following;
  unsigned served = 0;
};

class RequestGate {
 public:
  // Takes `listener` (listening already) to accept from; `arrived` runs on the gate's thread
  // and must only pass the request on.
  RequestGate(int listener, GateLimits limits, std::function<void(ArrivedRequest)> arrived);
  ~RequestGate();
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  // The error line, or the gate's thread running.
  std::optional<std::string> start();
  // A kept-alive connection after its answer, to wait for its next request (closed if the gate
  // has stopped). Any thread.
  void readmit(ArrivedRequest connection);
  // Closes every waiting connection and the listener, and ends the thread.
  void stop();

  // A connection while its request comes.
  struct Waiting;

 private:
  void run();
  void accept();
  void admit(ArrivedRequest connection);
  void readable(Waiting& waiting);
  // Feeds bytes to the connection's parser; true when it is done with (handed on or refused).
  bool take(Waiting& waiting, std::string_view bytes);
  void refuse(Waiting& waiting, int status);
  void close(int fd);
  void sweep();

  int listener_;
  GateLimits limits_;
  std::function<void(ArrivedRequest)> arrived_;
  int epoll_ = -1;
  int wake_ = -1;
  std::thread thread_;
  std::unordered_map<int, std::unique_ptr<Waiting>> waiting_;
  std::mutex mutex_;
  std::vector<ArrivedRequest> readmitted_;
  bool stopping_ = false;
};

}  // namespace orvane::monitor
