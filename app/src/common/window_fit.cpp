#include "parlivo/window_fit.h"

#include <algorithm>
#include <cmath>

#include "parlivo/platform.h"

namespace parlivo {
namespace {

QRect visibleArea(const ScreenInfo& s) { return s.visibleFrame.isEmpty() ? s.frame : s.visibleFrame; }

}  // namespace

QSize fittedSize(QSize wanted, QSize minimum, QRect area) {
  if (area.isEmpty()) return wanted.expandedTo(minimum);
  return wanted.boundedTo(area.size()).expandedTo(minimum);
}

QRect movedInto(QRect frame, QRect area) {
  if (area.isEmpty()) return frame;
  // The right and bottom edges first, then the top-left corner, which wins where it is larger.
  const int x = std::max(std::min(frame.x(), area.x() + area.width() - frame.width()), area.x());
  const int y = std::max(std::min(frame.y(), area.y() + area.height() - frame.height()), area.y());
  return QRect(QPoint(x, y), frame.size());
}

QRect centredFrame(QSize wanted, QSize minimum, QRect area) {
  const QSize size = fittedSize(wanted, minimum, area);
  // Halves rounded down.
  const QPoint centred(area.x() + int(std::floor((area.width() - size.width()) / 2.0)),
                       area.y() + int(std::floor((area.height() - size.height()) / 2.0)));
  return movedInto(QRect(centred, size), area);
}

bool reachable(QRect frame, const QList<QRect>& areas) {
  if (frame.isEmpty()) return false;
  const QRect bar(frame.topLeft(), QSize(frame.width(), std::min(frame.height(), kWindowBarPx)));
  const int width = std::min(frame.width(), kReachWidthPx);
  const int height = std::min(bar.height(), kReachHeightPx);
  for (const QRect& area : areas) {
    const QRect piece = bar.intersected(area);
    if (piece.width() >= width && piece.height() >= height) return true;
  }
  return false;
}

QRect broughtBack(QRect frame, QSize minimum, const QList<QRect>& areas, QRect fallback) {
  const QRect* best = nullptr;
  qint64 bestOverlap = 0;
  for (const QRect& area : areas) {
    const QRect overlap = frame.intersected(area);
    const qint64 size = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
    if (size > bestOverlap) {
      bestOverlap = size;
      best = &area;
    }
  }
  // Shrunk to fit, never below the minimum, but never grown either (the mini orb is smaller).
  minimum = minimum.boundedTo(frame.size());
  if (!best) return centredFrame(frame.size(), minimum, fallback);
  const QSize size = fittedSize(frame.size(), minimum, *best);
  // Where the user put it, partly off the edges, as long as it can be dragged back.
  if (size == frame.size() && reachable(frame, areas)) return frame;
  return movedInto(QRect(frame.topLeft(), size), *best);
}

QRect pointerDisplayArea(const Screens& screens) {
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
  return visibleArea(target);
}

QRect reachableFrame(const Screens& screens, QRect frame, QSize minimum) {
  QList<QRect> areas;
  for (const ScreenInfo& s : screens.screens()) areas << visibleArea(s);
  return broughtBack(frame, minimum, areas, pointerDisplayArea(screens));
}

}  // namespace parlivo
