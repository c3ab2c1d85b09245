// The repeating fade: there and back in the given time each way, each half through the easing,
// the same at the same phase of every round.
#include <gtest/gtest.h>

#include "drawing/fade_cycle.h"

namespace parlivo {
namespace {

TEST(FadeCycle, RunsThereAndBackEachWayInItsTimeThroughItsEasing) {
  const FadeCycle caret{0.0, 1.0, 900, QEasingCurve::Linear};
  const FadeCycle dot{1.0, 0.35, 1400, QEasingCurve::InOutSine};
  struct Case {
    const FadeCycle& cycle;
    qint64 ms;
    double opacity;
  } cases[] = {
      {caret, -5, 0.0},   {caret, 0, 0.0},      {caret, 450, 0.5},     {caret, 900, 1.0},
      {caret, 1350, 0.5}, {caret, 1800, 0.0},   {caret, 1800 * 7 + 225, 0.25},
      {dot, 0, 1.0},      {dot, 700, 0.675},    {dot, 1400, 0.35},     {dot, 2100, 0.675},
      {dot, 2800, 1.0},
      // InOutSine: slow at both ends, a quarter of the way takes the first 14.6 %.
      {dot, 350, 1.0 - 0.65 * (1 - std::cos(M_PI / 4)) / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_NEAR(c.cycle.opacityAt(c.ms), c.opacity, 1e-9);
  }
}

}  // namespace
}  // namespace parlivo
