// A repeating fade: the opacity runs from `from` to `to` and back, `eachWayMs` each way, each
// half through the same easing curve, for as long as it runs. A pure function of the time since
// it started, so that a frame drawn at any moment shows the opacity of that moment.
#pragma once

#include <QEasingCurve>
#include <QtGlobal>

namespace parlivo {

struct FadeCycle {
  double from = 1.0;
  double to = 0.0;
  int eachWayMs = 1000;
  QEasingCurve::Type easing = QEasingCurve::Linear;

  // The opacity `elapsedMs` after the start (before it: `from`).
  double opacityAt(qint64 elapsedMs) const;
};

}  // namespace parlivo
