// Helpers for the interface's tests.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace parlivo::testing {

// Runs the event loop until `done` holds or `timeout` passes; true when it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the event loop until `done` is set (no time limit: the test's own time-out applies).
void runUntilDone(const bool& done);

// Runs the event loop until the task completes and returns its result (rethrows its error).
// (QCoro::waitFor never returns when the task throws.)
template <typename T>
T await(QCoro::Task<T>&& task) {
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  [](QCoro::Task<T> t, std::optional<T>& r, std::exception_ptr& e, bool& d) -> QCoro::Task<> {
    try {
      r.emplace(co_await t);
    } catch (...) {
      e = std::current_exception();
    }
    d = true;
  }(std::move(task), result, error, done);
  runUntilDone(done);
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}
void await(QCoro::Task<>&& task);

// A temporary HOME with XDG folders inside it, set for the life of the object.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  QString path() const { return dir_.path(); }
  QString dataDir() const;    // $XDG_DATA_HOME/Parlivo
  QString configDir() const;  // $XDG_CONFIG_HOME/Parlivo

 private:
  QTemporaryDir dir_;
  QByteArray oldHome_, oldData_, oldConfig_, oldDb_;
};

// Sets (or, with no value, unsets) an environment variable for the life of the object.
class ScopedEnvVar {
 public:
  ScopedEnvVar(const char* name, std::optional<QByteArray> value);
  ~ScopedEnvVar();
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  QByteArray name_;
  std::optional<QByteArray> old_;
};

// The folder of screenshots a test saves for review (in the build tree).
QString screenshotDir();

}  // namespace parlivo::testing
