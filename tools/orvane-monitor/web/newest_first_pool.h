// The HTTP server's workers, taking the newest connection first. Each connection holds a
// worker while it waits for its request, so a burst of connections that send nothing would
// otherwise make every later one, a Prometheus scrape among them, wait behind all of them in
// turn; newest first, a fresh request is served as soon as any worker is free, and only the
// burst waits for itself.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::monitor {

class NewestFirstPool final : public httplib::TaskQueue {
 public:
  explicit NewestFirstPool(size_t workers);
  ~NewestFirstPool() override;

  void enqueue(std::function<void()> job) override;
  // Runs what is queued (each closes its connection at once, the server being stopped), then
  // ends the workers.
  void shutdown() override;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace orvane::monitor
