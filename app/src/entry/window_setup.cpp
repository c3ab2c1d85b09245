#include "entry/window_setup.h"

#include <QQuickWindow>
#include <QRect>
#include <cmath>

#include "parlivo/platform.h"

namespace parlivo {
namespace {

QRect visibleArea(const ScreenInfo& s) { return s.visibleFrame.isEmpty() ? s.frame : s.visibleFrame; }

}  // namespace

QPoint centredPosition(const Screens& screens, QSize windowSize) {
  const QPoint cursor = screens.cursorPosition();
  ScreenInfo target = screens.primary();
  for (const ScreenInfo& s : screens.screens()) {
    // The visible origin with the display's full size, as the displays report themselves.
    const QRect area(visibleArea(s).topLeft(), s.frame.size());
    if (area.contains(cursor)) {
      target = s;
      break;
    }
  }
  const QRect visible = visibleArea(target);
  const double x = visible.x() + (visible.width() - windowSize.width()) / 2.0;
  const double y = visible.y() + (visible.height() - windowSize.height()) / 2.0;
  return QPoint(int(std::floor(x)), int(std::floor(y)));
}

void centreWindow(WindowManager& window, const Screens& screens) {
  window.setPosition(centredPosition(screens, window.size()));
}

void setUpWindow(WindowManager& window, const Screens& screens, QQuickWindow* quickWindow) {
  window.setTitleBarHidden(true, true);
  if (window.isFullScreen()) window.setFullScreen(false);
  if (window.isMaximized()) window.unmaximize();
  if (window.isMinimized()) window.restore();
  window.setSize(kWindowSize);
  centreWindow(window, screens);
  window.setAlwaysOnTop(true);
  if (quickWindow) quickWindow->setColor(QColor(0, 0, 0, 0));
  window.setSkipTaskbar(false);

  window.setMinimumSize(kWindowMinimumSize);
  window.setResizable(true);
  window.setSize(kWindowSize);
  centreWindow(window, screens);
  window.show();
  window.focus();
}

QCoro::Task<> _ensureWindowVisible(QPointer<WindowManager> window, const Screens* screens, Clock* clock) {
  for (int attempt = 0; attempt < kEnsureVisibleTries; ++attempt) {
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
