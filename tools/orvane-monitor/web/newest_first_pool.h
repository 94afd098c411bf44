// The HTTP server's workers, taking the newest request first: behind a burst of requests a
// fresh one, a Prometheus scrape among them, is answered as soon as any worker is free, and
// only the burst waits for itself.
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
  // Runs what is queued (quickly, the server being stopped), then ends the workers.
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
