/*
 * Implements the clock on Qt: QtTimer wraps a QTimer that lives as long as the returned handle,
 * and SystemClock hands such timers out.
 */
#include "async/clock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace parlivo {
namespace {

class QtTimer final : public ClockTimer {
 public:
  QtTimer(Millis d, bool repeat, std::function<void()> fire) : fire_(std::move(fire)) {
    timer_.setSingleShot(!repeat);
    // Qt's default coarse timer may be off by about 5%, 50 ms in 1000.
    timer_.setTimerType(Qt::PreciseTimer);
    // Capturing this works because timer_ is a member: the connection ends with it.
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // Copy: the callback may destroy this timer.
      auto fire = fire_;
      fire();
    });
    timer_.start(d);
  }

 private:
  QTimer timer_;
  std::function<void()> fire_;
};

class SystemClock final : public Clock {
 public:
  SystemClock() { elapsed_.start(); }
  QDateTime now() const override { return QDateTime::currentDateTime(); }
  qint64 nowEpochMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
  qint64 monotonicMs() const override { return elapsed_.elapsed(); }
  QCoro::Task<> sleep(Millis d) override { co_await QCoro::sleepFor(d); }
  std::unique_ptr<ClockTimer> start(Millis d, bool repeat, std::function<void()> fire) override {
    return std::make_unique<QtTimer>(d, repeat, std::move(fire));
  }

 private:
  QElapsedTimer elapsed_;
};

}  // namespace

Clock& systemClock() {
  // Built on the first call, which is also where monotonicMs starts counting.
  static SystemClock clock;
  return clock;
}

}  // namespace parlivo
