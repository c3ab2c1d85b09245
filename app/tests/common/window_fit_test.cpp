// Where the main window may lie: a remembered frame kept while its window bar can be reached
// on some display, and otherwise brought back onto one.
#include "parlivo/window_fit.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace parlivo {
namespace {

using testing::FakeScreens;

const ScreenInfo kLaptop{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)};
const ScreenInfo kRightMonitor{QRect(1440, 0, 1920, 1080), QRect(1440, 0, 1920, 1040)};
const QSize kMinimum{320, 240};

TEST(ReachableFrame, KeptWhileItsBarIsOnADisplayElseBroughtBack) {
  struct Case {
    const char* name;
    QList<ScreenInfo> screens;
    QRect frame;
    QRect expected;
  };
  const Case cases[] = {
      {"wholly on the laptop", {kLaptop}, {100, 100, 400, 720}, {100, 100, 400, 720}},
      // The user's own placement: partly off the edges, the bar still within reach.
      {"most of it beyond the right edge", {kLaptop}, {1350, 100, 400, 720}, {1350, 100, 400, 720}},
      {"its foot below the screen", {kLaptop}, {100, 600, 400, 720}, {100, 600, 400, 720}},
      {"across two displays", {kLaptop, kRightMonitor}, {1300, 100, 400, 720}, {1300, 100, 400, 720}},
      {"the mini orb in a corner", {kLaptop}, {1350, 810, 84, 84}, {1350, 810, 84, 84}},
      // Out of reach: moved (and shrunk where larger) into the display it overlaps most.
      {"bar above the screen", {kLaptop}, {100, -220, 400, 720}, {100, 25, 400, 720}},
      {"only 60 px of the bar on the screen", {kLaptop}, {1380, 100, 400, 720}, {1040, 100, 400, 720}},
      {"within reach but higher than its display",
       {{QRect(0, 0, 800, 500), QRect(0, 0, 800, 500)}},
       {520, 102, 400, 720},
       {400, 0, 400, 500}},
      {"higher than the display it is on",
       {kLaptop, {QRect(1440, 0, 800, 500), QRect(1440, 0, 800, 500)}},
       {1500, -300, 400, 720},
       {1500, 0, 400, 500}},
      {"the orb off the corner, kept at its size", {kLaptop}, {1430, 890, 84, 84}, {1356, 816, 84, 84}},
      // On a display that has gone: centred on the pointer's (here the primary) display.
      {"on a monitor unplugged since", {kLaptop}, {2200, 160, 400, 720}, {520, 102, 400, 720}},
      {"far off every display", {kLaptop, kRightMonitor}, {-5000, -5000, 400, 720}, {520, 102, 400, 720}},
      {"gone, and larger than what is left",
       {{QRect(0, 0, 800, 500), QRect(0, 0, 800, 500)}},
       {2200, 160, 600, 900},
       {100, 0, 600, 500}},
  };
  for (const Case& c : cases) {
    FakeScreens screens;
    screens.list = c.screens;
    screens.cursor = {-100, -100};
    EXPECT_EQ(reachableFrame(screens, c.frame, kMinimum), c.expected) << c.name;
  }
}

TEST(CentredFrame, AtMostTheAreaNeverBelowTheMinimum) {
  EXPECT_EQ(centredFrame({400, 720}, kMinimum, {0, 0, 1920, 1080}), QRect(760, 180, 400, 720));
  EXPECT_EQ(centredFrame({400, 720}, kMinimum, {0, 0, 800, 500}), QRect(200, 0, 400, 500));
  EXPECT_EQ(centredFrame({400, 720}, kMinimum, {100, 50, 300, 200}), QRect(100, 50, 320, 240));
  EXPECT_EQ(centredFrame({400, 720}, kMinimum, {10, 20, 401, 721}), QRect(10, 20, 400, 720));
}

}  // namespace
}  // namespace parlivo
