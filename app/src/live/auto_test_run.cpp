/*
 * Waits out a delay, starts a recording if none runs, waits for the requested time and stops it.
 * Each wait can outlast the panel, so `life` is tested before `live` is used again.
 */
#include "live/auto_test_run.h"

#include "async/clock.h"
#include "parlivo/log.h"
#include "live/live_session_controller.h"

namespace parlivo {

QCoro::Task<> runAutoTest(LiveSessionController& live, std::shared_ptr<LiveLife> life) {
  const QString value = qEnvironmentVariable("ORVELLE_AUTO_TEST").trimmed();
  if (value.isEmpty()) co_return;
  bool ok = false;
  qint64 seconds = value.toLongLong(&ok);
  // "5m" and "-3" select the default, while "0" is accepted.
  if (!ok || seconds < 0) seconds = live.timings().autoTestDefaultSeconds;
  co_await live.clock().sleep(Millis(live.timings().autoTestDelayMs));
  if (!life->mounted) co_return;
  logLine(QStringLiteral("[auto] start (run ") + QString::number(seconds) + QStringLiteral("s)"));
  // One call both starts and stops, so the streaming state is tested first.
  if (!live.streaming()) co_await live.startOrStop();
  if (!life->mounted) co_return;
  co_await live.clock().sleep(Millis(seconds * live.timings().autoTestSecondMs));
  if (!life->mounted) co_return;
  logLine(QStringLiteral("[auto] stop"));
  if (live.streaming()) co_await live.startOrStop();
}

}  // namespace parlivo
