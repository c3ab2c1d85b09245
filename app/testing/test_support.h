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

// Runs the event loop until the task completes and returns its result (rethrows its error).
// QCoro's waitFor never returns from a task that throws, so the error is caught here first.
template <typename T>
T await(QCoro::Task<T>&& task) {
  std::exception_ptr error;
  auto guarded = [](QCoro::Task<T> t, std::exception_ptr* err) -> QCoro::Task<std::optional<T>> {
    try {
      co_return co_await std::move(t);
    } catch (...) {
      *err = std::current_exception();
    }
    co_return std::nullopt;
  };
  std::optional<T> result = QCoro::waitFor(guarded(std::move(task), &error));
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}
inline void await(QCoro::Task<>&& task) {
  std::exception_ptr error;
  auto guarded = [](QCoro::Task<> t, std::exception_ptr* err) -> QCoro::Task<> {
    try {
      co_await std::move(t);
    } catch (...) {
      *err = std::current_exception();
    }
  };
  QCoro::waitFor(guarded(std::move(task), &error));
  if (error) std::rethrow_exception(error);
}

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
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<QByteArray> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  QByteArray name_;
  std::optional<QByteArray> old_;
};

// The folder of screenshots a test saves for review (in the build tree).
QString screenshotDir();

}  // namespace parlivo::testing
