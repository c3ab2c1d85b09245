// Where the main window may lie on the screens: the first size and place fitted to the visible
// area of a screen, and a remembered frame brought back when it can no longer be reached.
// Rectangles are in the screens' logical (device-independent) coordinates, as Qt gives them.
// Used by the host (the window's first frame) and by the interface (its set-up, the return
// from mini mode, a window shown again).
#pragma once

#include <QList>
#include <QRect>
#include <QSize>

namespace parlivo {

class Screens;

// The window is dragged by its window bar, the top 38 px of it (in the compact layout; 44
// otherwise); a piece of the bar this large must lie on a screen for the window to be reached.
inline constexpr int kWindowBarPx = 38;
inline constexpr int kReachWidthPx = 80;
inline constexpr int kReachHeightPx = 20;

// `wanted`, shrunk to fit `area` but never below `minimum` (an empty area leaves it as it is).
QSize fittedSize(QSize wanted, QSize minimum, QRect area);

// A window of `size` (fitted as above) centred in `area`; where it is still larger than the
// area, its top-left corner at the area's.
QRect centredFrame(QSize wanted, QSize minimum, QRect area);

// `frame` moved, not resized, so that as much of it as fits lies in `area`, its top-left corner
// first.
QRect movedInto(QRect frame, QRect area);

// Some area holds a piece of the frame's window bar at least 80 px wide and 20 px high (or the
// whole width or height of a smaller window).
bool reachable(QRect frame, const QList<QRect>& areas);

// `frame` as it is while reachable and no larger than the area it overlaps most; otherwise
// fitted to that area and moved into it, or centred on `fallback` when it overlaps none.
QRect broughtBack(QRect frame, QSize minimum, const QList<QRect>& areas, QRect fallback);

// The visible area of the display whose frame (visible origin, full size) holds the pointer,
// else of the primary display.
QRect pointerDisplayArea(const Screens& screens);

// A remembered frame of the main window as it is while reachable on the displays and no larger
// than the display it is mostly on; otherwise brought back onto that display (fitted, never
// below `minimum`), or centred on the pointer's display when it is on none.
QRect reachableFrame(const Screens& screens, QRect frame, QSize minimum);

}  // namespace parlivo
