/*
 * Event-loop waits and scoped environment changes for tests. The waits pump Qt events on the
 * calling thread, so a test body can block until a callback or coroutine has run. TempHome and
 * ScopedEnvVar save the old values when built and put them back when destroyed, so nested objects
 * must end in reverse order.
 */
#include "test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

namespace parlivo::testing {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout);
  // The condition is tested before the deadline, so it runs at least once even with a zero
  // timeout.
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

void runUntilDone(const bool& done) {
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

void await(QCoro::Task<>&& task) {
  std::exception_ptr error;
  bool done = false;
  // The lambda captures nothing, because its closure dies with this statement while the coroutine
  // may still be suspended. The task moves into the coroutine's frame; error and done are locals
  // that stay alive until runUntilDone returns.
  [](QCoro::Task<> t, std::exception_ptr& e, bool& d) -> QCoro::Task<> {
    try {
      co_await t;
    } catch (...) {
      e = std::current_exception();
    }
    d = true;
  }(std::move(task), error, done);
  runUntilDone(done);
  if (error) std::rethrow_exception(error);
}

TempHome::TempHome()
    : oldHome_(qgetenv("HOME")),
      oldData_(qgetenv("XDG_DATA_HOME")),
      oldConfig_(qgetenv("XDG_CONFIG_HOME")),
      oldDb_(qgetenv("ORVELLE_DB")) {
  qputenv("HOME", dir_.path().toLocal8Bit());
  qputenv("XDG_DATA_HOME", (dir_.path() + "/.local/share").toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (dir_.path() + "/.config").toLocal8Bit());
  qunsetenv("ORVELLE_DB");
}

TempHome::~TempHome() {
  auto restore = [](const char* name, const QByteArray& v) {
    // qgetenv gives a null array for a name that was unset, which differs from one set to an empty
    // string.
    if (v.isNull())
      qunsetenv(name);
    else
      qputenv(name, v);
  };
  restore("HOME", oldHome_);
  restore("XDG_DATA_HOME", oldData_);
  restore("XDG_CONFIG_HOME", oldConfig_);
  restore("ORVELLE_DB", oldDb_);
}

QString TempHome::dataDir() const { return dir_.path() + "/.local/share/Parlivo"; }
QString TempHome::configDir() const { return dir_.path() + "/.config/Parlivo"; }

ScopedEnvVar::ScopedEnvVar(const char* name, std::optional<QByteArray> value) : name_(name) {
  if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
  if (value)
    qputenv(name, *value);
  else
    qunsetenv(name);
}

ScopedEnvVar::~ScopedEnvVar() {
  if (old_)
    qputenv(name_.constData(), *old_);
  else
    qunsetenv(name_.constData());
}

QString screenshotDir() {
  QString dir = qEnvironmentVariable("PARLIVO_SCREENSHOT_DIR");
  if (dir.isEmpty()) dir = QDir::currentPath() + "/screenshots";
  QDir().mkpath(dir);
  return dir;
}

}  // namespace parlivo::testing
