// Stand-ins for the interface's benchmarks: a core that answers at once and a clock moved by hand.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <memory>

#include "async/clock.h"
#include "core_client/core_client.h"

namespace parlivo::bench {

// The core as the interface sees it: every call answered with no result on a later turn of
// the event loop, as the real binding answers (the store's work itself is not measured here).
class NullCoreBinding final : public CoreBinding {
 public:
  void call(const char*, const QByteArray&, CoreReply reply, std::shared_ptr<CoreSink>) override {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reply = std::move(reply)] { reply(true, QByteArrayLiteral("null")); },
        Qt::QueuedConnection);
  }
};

// Time moved by hand; nothing in the measured path waits for a timer.
class BenchClock final : public Clock {
 public:
  QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(nowEpochMs()); }
  qint64 nowEpochMs() const override { return kStartEpochMs + elapsedMs; }
  qint64 monotonicMs() const override { return elapsedMs; }
  QCoro::Task<> sleep(Millis) override { co_return; }
  std::unique_ptr<ClockTimer> start(Millis, bool, std::function<void()>) override {
    return std::make_unique<ClockTimer>();
  }
  qint64 elapsedMs = 0;

 private:
  static constexpr qint64 kStartEpochMs = 1'773'480'600'000;
};

}  // namespace parlivo::bench
