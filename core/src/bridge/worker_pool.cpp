#include "bridge/worker_pool.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace orvelle::bridge {

WorkerPool& WorkerPool::instance() {
  // Leaked on purpose: detached workers may still run while the process exits.
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

void WorkerPool::submit(std::function<void()> job) {
  bool spawn = false;
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    // Every queued job needs an idle worker of its own, else a new worker is started.
    if (idle_ < jobs_.size() && workers_ < kMaxWorkers) {
      ++workers_;
      spawn = true;
    }
  }
  if (spawn) {
    try {
      std::thread([this] { worker_loop(); }).detach();
      return;
    } catch (const std::system_error&) {
      // No thread to be had: a running worker takes the job in turn, or, with none, the caller
      // runs what is queued.
      std::unique_lock lock(mu_);
      --workers_;
      if (workers_ == 0) {
        while (!jobs_.empty()) {
          auto next = std::move(jobs_.front());
          jobs_.pop_front();
          lock.unlock();
          next();
          next = nullptr;
          lock.lock();
        }
        return;
      }
    }
  }
  cv_.notify_one();
}

void WorkerPool::worker_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (jobs_.empty()) {
      ++idle_;
      const bool woke = cv_.wait_for(lock, std::chrono::seconds(kIdleExitSeconds),
                                     [this] { return !jobs_.empty(); });
      --idle_;
      if (!woke && workers_ > kMinWorkers) {
        --workers_;
        return;
      }
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // destroy captured state outside the lock
    lock.lock();
  }
}

}  // namespace orvelle::bridge
