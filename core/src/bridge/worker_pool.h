// The bridge's worker pool: calls run here. It grows when every worker is busy (some calls
// block for seconds: recordings, hot-word requests, diarizer requests) and shrinks back when
// idle. It lives for the whole process and is never destroyed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace orvelle::bridge {

class WorkerPool {
 public:
  static WorkerPool& instance();

  void submit(std::function<void()> job);

 private:
  WorkerPool() = default;
  void worker_loop();

  static constexpr size_t kMinWorkers = 4;
  static constexpr size_t kMaxWorkers = 256;
  static constexpr int kIdleExitSeconds = 30;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  size_t workers_ = 0;
  size_t idle_ = 0;
};

}  // namespace orvelle::bridge
