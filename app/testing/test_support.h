// Helpers for the interface's tests.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <exception>
#include <functional>

namespace parlivo::testing {

// Runs the event loop until `done` holds or `timeout` passes; true when it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

namespace detail {
// QCoro::waitFor never returns when the task throws: the error is caught here and rethrown.
template <typename T>
QCoro::Task<T> catching(QCoro::Task<T> task, std::exception_ptr* error) {
  try {
    co_return co_await std::move(task);
  } catch (...) {
    *error = std::current_exception();
  }
  co_return T{};
}
inline QCoro::Task<> catching(QCoro::Task<> task, std::exception_ptr* error) {
  try {
    co_await std::move(task);
  } catch (...) {
    *error = std::current_exception();
  }
}
}  // namespace detail

// Runs the event loop until the task completes and returns its result (rethrows its error).
template <typename T>
T await(QCoro::Task<T>&& task) {
  std::exception_ptr error;
  T result = QCoro::waitFor(detail::catching(std::move(task), &error));
  if (error) std::rethrow_exception(error);
  return result;
}
inline void await(QCoro::Task<>&& task) {
  std::exception_ptr error;
  QCoro::waitFor(detail::catching(std::move(task), &error));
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

// The folder of screenshots a test saves for review (in the build tree).
QString screenshotDir();

}  // namespace parlivo::testing
