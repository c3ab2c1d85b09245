/*
 * Works out where the main window belongs, applies its start-up settings and then checks for a
 * while that it is showing. One frame calculation serves the set-up and the retry, so both place
 * the window by the same rule.
 */
#include "entry/window_setup.h"

#include <QQuickWindow>
#include <QRect>

#include "parlivo/platform.h"
#include "parlivo/window_fit.h"

namespace parlivo {

QRect centredOnPointerDisplay(const Screens& screens, QSize wanted) {
  return centredFrame(wanted, kWindowMinimumSize, pointerDisplayArea(screens));
}

void centreWindow(WindowManager& window, const Screens& screens) {
  const QRect frame = centredOnPointerDisplay(screens, window.size());
  // Sized before it is moved, since the corner was worked out for the fitted size.
  if (frame.size() != window.size()) window.setSize(frame.size());
  window.setPosition(frame.topLeft());
}

void setUpWindow(WindowManager& window, const Screens& screens, QQuickWindow* quickWindow) {
  window.setTitleBarHidden(true, true);
  // Leaves the special states first, so that the size and position below apply to a normal window.
  if (window.isFullScreen()) window.setFullScreen(false);
  if (window.isMaximized()) window.unmaximize();
  if (window.isMinimized()) window.restore();
  // The usual size where the display has room for it; never larger than the display.
  const QRect frame = centredOnPointerDisplay(screens, kWindowSize);
  window.setSize(frame.size());
  window.setPosition(frame.topLeft());
  window.setAlwaysOnTop(true);
  if (quickWindow) quickWindow->setColor(QColor(0, 0, 0, 0));
  window.setSkipTaskbar(false);

  window.setMinimumSize(kWindowMinimumSize);
  window.setResizable(true);
  window.setSize(frame.size());
  centreWindow(window, screens);
  window.show();
  window.focus();
}

QCoro::Task<> _ensureWindowVisible(QPointer<WindowManager> window, const Screens* screens, Clock* clock) {
  for (int attempt = 0; attempt < kEnsureVisibleTries; ++attempt) {
    // Sleeps before each look: the first comes after 300 ms, the last after about 3.6 s. `screens`
    // and `clock` are plain pointers and must outlive the loop.
    auto pause = clock->sleep(kEnsureVisibleInterval);
    co_await std::move(pause);
    if (!window) co_return;
    try {
      if (attempt == 0) centreWindow(*window, *screens);
      if (window->isVisible()) co_return;
      window->setAlwaysOnTop(true);
      window->setMinimumSize(kWindowMinimumSize);
      window->setResizable(true);
      window->show();
      window->focus();
    } catch (...) {
      // The next try follows.
    }
  }
}

}  // namespace parlivo
