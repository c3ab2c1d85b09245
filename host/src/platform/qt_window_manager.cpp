#include "platform/qt_window_manager.h"

#include <QCursor>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

#include "parlivo/log.h"
#include "parlivo/window_fit.h"
#include "platform/qt_screens.h"
#include "window/x11_window.h"

namespace parlivo::host {
namespace {
// The largest window size Qt allows (QWINDOWSIZE_MAX).
constexpr int kMaxWindowSide = (1 << 24) - 1;
}  // namespace

QtWindowManager::QtWindowManager(MainWindow* window, QObject* parent) : WindowManager(parent), window_(window) {
  connect(window, &MainWindow::closeAsked, this, &QtWindowManager::onCloseAsked);
  window->installEventFilter(this);
  minimum_ = window->minimumSize();
}

bool QtWindowManager::isVisible() const {
  return window_ && window_->isVisible() && !(window_->windowStates() & Qt::WindowMinimized);
}
bool QtWindowManager::isMinimized() const { return window_ && (window_->windowStates() & Qt::WindowMinimized); }
bool QtWindowManager::isMaximized() const { return window_ && (window_->windowStates() & Qt::WindowMaximized); }
bool QtWindowManager::isFullScreen() const { return window_ && (window_->windowStates() & Qt::WindowFullScreen); }
QSize QtWindowManager::size() const { return window_ ? window_->size() : QSize(); }
QPoint QtWindowManager::position() const { return window_ ? window_->position() : QPoint(); }

void QtWindowManager::setSize(QSize size) {
  if (!window_ || !size.isValid()) return;
  if (!resizable_) {
    // A fixed-size window still takes the sizes the interface gives it.
    window_->setMinimumSize(size);
    window_->setMaximumSize(size);
  }
  window_->resize(window_->bounded(size));
}

void QtWindowManager::setPosition(QPoint topLeft) {
  if (window_) window_->setPosition(topLeft);
}

void QtWindowManager::setMinimumSize(QSize size) {
  minimum_ = size.expandedTo(QSize(1, 1));
  applySizeLimits();
}

void QtWindowManager::setResizable(bool resizable) {
  resizable_ = resizable;
  applySizeLimits();
}

void QtWindowManager::applySizeLimits() {
  if (!window_) return;
  if (resizable_) {
    window_->setMaximumSize(QSize(kMaxWindowSide, kMaxWindowSide));
    window_->setMinimumSize(minimum_);
  } else {
    window_->setMinimumSize(window_->size());
    window_->setMaximumSize(window_->size());
  }
  const QSize wanted = window_->bounded(window_->size());
  if (wanted != window_->size()) window_->resize(wanted);
}

void QtWindowManager::setAlwaysOnTop(bool onTop) {
  if (!window_) return;
  if (bool(window_->flags() & Qt::WindowStaysOnTopHint) != onTop) window_->setFlag(Qt::WindowStaysOnTopHint, onTop);
  if (onTop && window_->isVisible()) window_->raise();
}

void QtWindowManager::setTitleBarHidden(bool, bool) {
  // The window is frameless: it has no title bar and no system buttons to show.
}

void QtWindowManager::setSkipTaskbar(bool skip) {
  skipTaskbar_ = skip;
  if (window_ && !host::setSkipTaskbar(window_, skip)) logLine(QStringLiteral("[window] skip-taskbar not available"));
}

void QtWindowManager::setHasShadow(bool shadow) {
  // Shadows are drawn by a compositing window manager, which the window does not control.
  hasShadow_ = shadow;
}

void QtWindowManager::setFullScreen(bool fullScreen) {
  if (!window_) return;
  Qt::WindowStates states = window_->windowStates();
  states.setFlag(Qt::WindowFullScreen, fullScreen);
  window_->setWindowStates(states);
}

void QtWindowManager::unmaximize() {
  if (window_ && isMaximized()) window_->setWindowStates(window_->windowStates() & ~Qt::WindowMaximized);
}

void QtWindowManager::restore() {
  if (window_ && isMinimized()) window_->setWindowStates(window_->windowStates() & ~Qt::WindowMinimized);
}

void QtWindowManager::show() {
  if (!window_) return;
  restore();
  // Shown again where it was, unless the screens have changed so that it can no longer be
  // reached there.
  const QRect frame = window_->geometry();
  const QRect back = reachableFrame(QtScreens(), frame, window_->minimumSize());
  if (back != frame) {
    logLine(QStringLiteral("[window] out of reach at %1,%2: brought back to %3,%4 (%5x%6)")
                .arg(frame.x())
                .arg(frame.y())
                .arg(back.x())
                .arg(back.y())
                .arg(back.width())
                .arg(back.height()));
    window_->setGeometry(back);
  }
  window_->show();
  reapplyIfRecreated();
  window_->raise();
  window_->requestActivate();
}

void QtWindowManager::hide() {
  if (window_) window_->hide();
}

void QtWindowManager::focus() {
  if (window_ && window_->isVisible()) window_->requestActivate();
}

void QtWindowManager::startDragging() {
  if (!window_ || dragging_) return;
  if (window_->startSystemMove()) return;
  // No window manager to move the window: follow the pointer until the button is released.
  dragging_ = true;
  // From where the button went down: the pointer may have moved on since.
  dragPointerStart_ = lastPress_ ? *lastPress_ : QCursor::pos();
  dragWindowStart_ = window_->position();
}

bool QtWindowManager::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::MouseButtonPress)
    lastPress_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
  if (dragging_ && watched == window_) {
    if (event->type() == QEvent::MouseMove) {
      const auto* move = static_cast<QMouseEvent*>(event);
      if (move->buttons() & Qt::LeftButton) {
        window_->setPosition(dragWindowStart_ + (move->globalPosition().toPoint() - dragPointerStart_));
        return true;
      }
    }
    if (event->type() == QEvent::MouseButtonRelease ||
        (event->type() == QEvent::MouseMove && !(static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton))) {
      dragging_ = false;
    }
  }
  return WindowManager::eventFilter(watched, event);
}

void QtWindowManager::setPreventClose(bool prevent) { preventClose_ = prevent; }

void QtWindowManager::onCloseAsked() {
  if (preventClose_) {
    emit closeRequested();
    return;
  }
  // Closing the main window only takes it off the screen; the process goes on.
  hide();
}

bool QtWindowManager::setIgnoreMouseEvents(bool ignore, QRect interactiveRect) {
  if (!window_) return false;
  inputRegion_ = ignore ? std::optional<QRect>(interactiveRect) : std::nullopt;
  nativeId_ = window_->winId();
  return setInputRegion(window_, inputRegion_);
}

void QtWindowManager::reapplyIfRecreated() {
  if (!window_) return;
  const WId id = window_->winId();
  if (nativeId_ != 0 && id != nativeId_) {
    if (inputRegion_) setInputRegion(window_, inputRegion_);
    if (skipTaskbar_) host::setSkipTaskbar(window_, *skipTaskbar_);
  }
  nativeId_ = id;
}

void QtWindowManager::whenReadyToShow(std::function<void()> ready) {
  if (!window_ || !ready) return;
  // The window is ready once its native window exists; the call always comes on a later turn.
  window_->create();
  QTimer::singleShot(0, this, std::move(ready));
}

}  // namespace parlivo::host
