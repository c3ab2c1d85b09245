// The interface library's entry, run by the host once its window, platform services and
// channel handlers exist.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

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
  // Started, not awaited, once the root screen is built: the refresh of the remote
  // configuration. Empty: RemoteConfig's own refresh from the back-end.
  std::function<QCoro::Task<>()> refreshRemoteConfig;
};

// Runs the start-up steps; completes once they have been started (the window set-up, the
// remote configuration refresh and the visibility check go on afterwards). Throws when the core
// cannot be bound, its interface hash differs, or a start-up step fails; then no screen is
// built and the window is left as the host made it.
QCoro::Task<> appMain(AppHost host);

}  // namespace parlivo
