// Time for the interface's logic: the wall clock, a monotonic clock, sleeps and timers. The
// system clock uses Qt's timers; tests use FakeClock (app/testing/) to run time by hand.
#pragma once

#include <QDateTime>
#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace parlivo {

using Millis = std::chrono::milliseconds;

// A running timer; destroying it stops it.
class ClockTimer {
 public:
  virtual ~ClockTimer() = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual QDateTime now() const = 0;     // wall clock
  virtual qint64 nowEpochMs() const = 0;  // wall clock, UTC epoch milliseconds
  virtual qint64 monotonicMs() const = 0;
  // Completes after `d` on the event loop (never inside the call).
  virtual QCoro::Task<> sleep(Millis d) = 0;
  // Calls `fire` once after `d`, or every `d` when `repeat` is set, until the timer is destroyed.
  virtual std::unique_ptr<ClockTimer> start(Millis d, bool repeat, std::function<void()> fire) = 0;
};

// The process's real clock.
Clock& systemClock();

}  // namespace parlivo
