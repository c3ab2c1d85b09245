/*
 * Folds the elapsed time into one there-and-back cycle and eases the progress within the current
 * half.
 */
#include "drawing/fade_cycle.h"

#include <algorithm>

namespace parlivo {

double FadeCycle::opacityAt(qint64 elapsedMs) const {
  if (elapsedMs <= 0 || eachWayMs <= 0) return from;
  // At 1000 ms each way, 3250 gives phase 1250: a quarter into the way back.
  const qint64 phaseMs = elapsedMs % (2 * qint64(eachWayMs));
  const bool back = phaseMs >= eachWayMs;
  const double progress = double(back ? phaseMs - eachWayMs : phaseMs) / eachWayMs;
  const double eased = QEasingCurve(easing).valueForProgress(std::clamp(progress, 0.0, 1.0));
  return back ? to + (from - to) * eased : from + (to - from) * eased;
}

}  // namespace parlivo
