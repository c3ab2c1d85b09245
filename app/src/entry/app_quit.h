// The end of the program as the user asks for it (the window closed while no status item could
// bring it back, the status item's quit entry, Ctrl+Q): the window goes, the work registered
// here runs (the live panel stops a running meeting the way "停止" does and lets its lines reach
// the store), for at most `kLimit`, then the platform ends the program. A request while one is
// under way adds nothing.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

#include "async/clock.h"

namespace parlivo {

class AppLifecycle;
class WindowManager;

class AppQuit : public QObject {
  Q_OBJECT
 public:
  using Step = std::function<QCoro::Task<>()>;
  static constexpr Millis kLimit{8000};
  static constexpr Millis kPoll{25};

  AppQuit(AppLifecycle& lifecycle, QPointer<WindowManager> window, Clock& clock, QObject* parent = nullptr);

  // Work to finish before the end; dropped when `owner` goes.
  void addStep(QObject* owner, Step step);
  void request();
  bool quitting() const { return quitting_; }

  QCoro::Task<> run();

 private:
  struct Registered {
    QPointer<QObject> owner;
    Step step;
  };

  AppLifecycle& lifecycle_;
  QPointer<WindowManager> window_;
  Clock& clock_;
  std::vector<Registered> steps_;
  bool quitting_ = false;
};

}  // namespace parlivo
