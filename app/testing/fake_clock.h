// A clock that only moves when a test says so. Sleeps and timers fire in time order while
// `advance` runs, with the event loop's pending events handled after each one, so replies of a
// fake core that a resumed step waits for arrive before time moves on. When the clock goes, the
// sleeps still waiting end (in time order; timers do not fire), so that no step stays suspended
// on it.
#pragma once

#include <QDateTime>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>

#include "async/clock.h"

namespace parlivo::testing {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 3, 14), QTime(9, 30)));
  ~FakeClock() override;

  QDateTime now() const override;
  qint64 nowEpochMs() const override;
  qint64 monotonicMs() const override { return elapsedMs_; }
  QCoro::Task<> sleep(Millis d) override;
  std::unique_ptr<ClockTimer> start(Millis d, bool repeat, std::function<void()> fire) override;

  // Moves time forward by `d`, firing everything that falls due on the way.
  void advance(Millis d);
  // Handles the event loop's pending events (fake replies) without moving time.
  static void settle();
  // Number of sleeps and timers waiting.
  int pending() const { return int(due_.size()); }

 private:
  struct Entry {
    std::function<void()> fire;
    qint64 periodMs = 0;  // 0: once
    std::shared_ptr<bool> alive;
    bool sleep = false;
  };
  class Timer;
  struct SleepAwaiter;
  void schedule(qint64 atMs, Entry entry);

  QDateTime start_;
  qint64 elapsedMs_ = 0;
  quint64 seq_ = 0;
  std::multimap<std::pair<qint64, quint64>, Entry> due_;
};

}  // namespace parlivo::testing
