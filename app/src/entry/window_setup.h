// The main window's set-up at start-up: placement on the pointer's display, the set-up once the
// window is ready, and the check that it really appeared.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPoint>
#include <QPointer>
#include <QSize>

#include "async/clock.h"

class QQuickWindow;

namespace parlivo {

class Screens;
class WindowManager;

inline constexpr QSize kWindowSize{400, 720};
inline constexpr QSize kWindowMinimumSize{320, 240};
inline constexpr int kEnsureVisibleTries = 12;
inline constexpr Millis kEnsureVisibleInterval{300};

// A window of `wanted` size centred on the display under the pointer (pointerDisplayArea),
// fitted to its visible area (never below 320 x 240) and lying wholly on it where it fits.
QRect centredOnPointerDisplay(const Screens& screens, QSize wanted);
// Centres the window so, shrunk first where it is larger than the display's visible area.
void centreWindow(WindowManager& window, const Screens& screens);

// Applies the start-up window settings and shows the window, 400 x 720 where the display has
// room for it. `quickWindow` (may be null) gets a fully transparent background.
void setUpWindow(WindowManager& window, const Screens& screens, QQuickWindow* quickWindow);

// Up to 12 tries 300 ms apart: centres again on the first, stops once the window is visible,
// otherwise brings it up again. Swallows every error.
QCoro::Task<> _ensureWindowVisible(QPointer<WindowManager> window, const Screens* screens, Clock* clock);

}  // namespace parlivo
