// The interface library's entry, run by the host once its window, platform services and
// channel handlers exist.
#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

class QQmlEngine;
class QQuickWindow;

namespace parlivo {

class CoreBinding;
class Clock;
class Platform;

struct AppHost {
  QQmlEngine* engine = nullptr;       // the engine the screens are built in
  QQuickWindow* window = nullptr;     // the main window; the root screen fills it
  Platform* platform = nullptr;       // the host's platform services
  std::shared_ptr<CoreBinding> core;  // empty: open the core library loaded in the process
  Clock* clock = nullptr;             // empty: the system clock
};

// Runs the start-up steps; completes once they have been started (the window set-up, the
// remote configuration refresh and the visibility check go on afterwards). Throws when the core
// cannot be bound, its interface hash differs, or a start-up step fails; then no screen is
// built.
QCoro::Task<> appMain(AppHost host);

}  // namespace parlivo
