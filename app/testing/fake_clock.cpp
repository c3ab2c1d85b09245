/*
 * Keeps sleeps and timers in one queue ordered by due time, and by order of scheduling where times
 * are equal. Only advance() and the destructor take entries out, run them and then settle the
 * event loop.
 */
#include "fake_clock.h"

#include <QCoreApplication>
#include <algorithm>

namespace parlivo::testing {

// Destroying the handle only clears the shared flag; the entry stays queued, and counted by
// pending(), until advance() reaches and skips it.
class FakeClock::Timer final : public ClockTimer {
 public:
  explicit Timer(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
  ~Timer() override { *alive_ = false; }

 private:
  std::shared_ptr<bool> alive_;
};

struct FakeClock::SleepAwaiter {
  FakeClock& clock;
  qint64 atMs;
  bool await_ready() const noexcept { return false; }
  // Even a sleep of 0 ms is queued, so it resumes in a later advance() rather than at once.
  void await_suspend(std::coroutine_handle<> h) {
    clock.schedule(atMs, Entry{[h] { h.resume(); }, 0, std::make_shared<bool>(true), true});
  }
  void await_resume() const noexcept {}
};

FakeClock::FakeClock(QDateTime start) : start_(std::move(start)) {}

FakeClock::~FakeClock() {
  // A step that sleeps again is woken again; one that never stops sleeping is left after a while.
  for (int round = 0; round < 1000; ++round) {
    auto it = std::find_if(due_.begin(), due_.end(), [](const auto& e) { return e.second.sleep; });
    if (it == due_.end()) break;
    auto node = due_.extract(it);
    elapsedMs_ = qMax(elapsedMs_, node.key().first);
    node.mapped().fire();
    settle();
  }
}

QDateTime FakeClock::now() const { return start_.addMSecs(elapsedMs_); }

qint64 FakeClock::nowEpochMs() const { return start_.toMSecsSinceEpoch() + elapsedMs_; }

QCoro::Task<> FakeClock::sleep(Millis d) { co_await SleepAwaiter{*this, elapsedMs_ + qMax<qint64>(0, d.count())}; }

std::unique_ptr<ClockTimer> FakeClock::start(Millis d, bool repeat, std::function<void()> fire) {
  auto alive = std::make_shared<bool>(true);
  // At least 1 ms, because a repeating timer with period 0 would keep advance() from ending.
  const qint64 period = qMax<qint64>(1, d.count());
  schedule(elapsedMs_ + period, Entry{std::move(fire), repeat ? period : 0, alive});
  return std::make_unique<Timer>(alive);
}

void FakeClock::schedule(qint64 atMs, Entry entry) { due_.emplace(std::make_pair(atMs, seq_++), std::move(entry)); }

void FakeClock::settle() {
  // Several rounds, since handling one event may post another.
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// With a repeating 40 ms timer started at 0, advance(100) fires at 40 and 80, queues 120 and ends
// at 100.
void FakeClock::advance(Millis d) {
  const qint64 target = elapsedMs_ + qMax<qint64>(0, d.count());
  settle();
  while (!due_.empty() && due_.begin()->first.first <= target) {
    auto node = due_.extract(due_.begin());
    elapsedMs_ = qMax(elapsedMs_, node.key().first);
    Entry entry = std::move(node.mapped());
    if (!*entry.alive) continue;
    // Queued again before firing, with the same flag, so a callback that destroys its timer also
    // cancels the next round.
    if (entry.periodMs > 0) schedule(elapsedMs_ + entry.periodMs, entry);
    entry.fire();
    settle();
  }
  elapsedMs_ = target;
  settle();
}

}  // namespace parlivo::testing
