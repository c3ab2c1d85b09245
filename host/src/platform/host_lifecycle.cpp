/*
 * Brings the two ways a user asks to quit, the status bar's signal and a key press caught by an
 * event filter on the window, onto one path. That path, requestQuit, leaves the decision to the
 * listeners of quitRequested or, with none connected, calls quit itself. The status bar is
 * attached after construction and may be replaced or gone.
 */
#include "platform/host_lifecycle.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QWindow>

namespace parlivo::host {

HostLifecycle::HostLifecycle(QWindow* window, QObject* parent) : AppLifecycle(parent), window_(window) {
  if (window) window->installEventFilter(this);
}

void HostLifecycle::setStatusBar(StatusBarController* statusBar) {
  // Without this a replaced status bar could still ask to quit, and setting the same one twice
  // would deliver its signals twice.
  if (statusBar_) disconnect(statusBar_, nullptr, this, nullptr);
  statusBar_ = statusBar;
  if (!statusBar) return;
  connect(statusBar, &StatusBarController::quitRequested, this, &HostLifecycle::requestQuit);
  connect(statusBar, &StatusBarController::statusItemChanged, this, &AppLifecycle::statusItemChanged);
}

bool HostLifecycle::hasStatusItem() const { return statusBar_ && statusBar_->shown(); }

// Queued, so the exit also takes effect when it is asked for before the event loop runs.
void HostLifecycle::quit() {
  // exit(), not quit(): the main window refuses to close, which would cancel a quit().
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void HostLifecycle::requestQuit() {
  if (isSignalConnected(QMetaMethod::fromSignal(&AppLifecycle::quitRequested)))
    emit quitRequested();
  else
    quit();
}

bool HostLifecycle::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // The keypad bit is masked out, but a further modifier such as Shift makes the comparison
    // fail. Auto-repeat is excluded, so holding the keys down asks once.
    if (key->key() == Qt::Key_Q && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier &&
        !key->isAutoRepeat()) {
      requestQuit();
      return true;
    }
  }
  return AppLifecycle::eventFilter(watched, event);
}

}  // namespace parlivo::host
