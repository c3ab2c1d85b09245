/*
 * Hides the window, starts the registered steps together, polls until they finish or time runs
 * out, then ends the program. Once set, the quitting flag stays set, so the sequence runs once.
 */
#include "entry/app_quit.h"

#include <exception>
#include <memory>

#include "async/detach.h"
#include "parlivo/log.h"
#include "parlivo/platform.h"

namespace parlivo {

AppQuit::AppQuit(AppLifecycle& lifecycle, QPointer<WindowManager> window, Clock& clock, QObject* parent)
    : QObject(parent), lifecycle_(lifecycle), window_(std::move(window)), clock_(clock) {}

void AppQuit::addStep(QObject* owner, Step step) { steps_.push_back({QPointer<QObject>(owner), std::move(step)}); }

void AppQuit::request() {
  if (quitting_) return;
  detach(run(), "quit");
}

QCoro::Task<> AppQuit::run() {
  if (quitting_) co_return;
  quitting_ = true;
  logLine(QStringLiteral("[app] quitting"));
  if (window_) window_->hide();
  // The steps run side by side; the end waits for all of them, or for the limit.
  auto pending = std::make_shared<int>(0);
  for (const Registered& r : steps_) {
    if (!r.owner || !r.step) continue;
    ++*pending;
    // The step and counter are parameters, not captures, because the coroutine outlives this
    // temporary lambda. Sharing the counter lets a step that overruns the limit still count down.
    [](Step step, std::shared_ptr<int> left) -> QCoro::Task<> {
      try {
        co_await step();
      } catch (const std::exception& e) {
        logLine(QStringLiteral("[app] a step before quitting failed: ") + QString::fromUtf8(e.what()));
      } catch (...) {
        logLine(QStringLiteral("[app] a step before quitting failed"));
      }
      --*left;
    }(r.step, pending);
  }
  QPointer<AppQuit> self(this);
  // Starting at 1000 ms, the wait ends by about 9000. With no steps it is skipped.
  const qint64 until = clock_.monotonicMs() + kLimit.count();
  while (*pending > 0 && clock_.monotonicMs() < until) {
    co_await clock_.sleep(kPoll);
    // This object may be deleted during the sleep, so its members must not be touched before this
    // check.
    if (!self) co_return;
  }
  if (*pending > 0) logLine(QStringLiteral("[app] quitting before the stop finished"));
  lifecycle_.quit();
}

}  // namespace parlivo
