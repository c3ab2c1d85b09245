// Helpers for the interface's tests.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

namespace parlivo::testing {

// Runs the event loop until `done` holds or `timeout` passes; true when it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the event loop until the task completes and returns its result (rethrows its error).
template <typename T>
T await(QCoro::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}
inline void await(QCoro::Task<>&& task) { QCoro::waitFor(std::move(task)); }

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
