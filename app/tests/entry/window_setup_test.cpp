/*
 * Checks where the window is placed and how it is brought up. centredOnPointerDisplay computes the
 * rectangle from the displays and the pointer, setUpWindow applies it with the other window
 * settings, and _ensureWindowVisible looks again on a timer and repairs what is missing. The fake
 * window manager logs its calls as text, so the tests compare exact sequences. The repeated check
 * runs on a fake clock and moves on only when a test advances it.
 */
#include "entry/window_setup.h"

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "fake_platform.h"

namespace parlivo {
namespace {

using testing::FakeClock;
using testing::FakeScreens;
using testing::FakeWindowManager;

// The first rectangle is the full display, the second its visible part. Here the top 25 rows are
// taken, on the monitor to the right the bottom 40.
const ScreenInfo kLaptop{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)};
const ScreenInfo kRightMonitor{QRect(1440, 0, 1920, 1080), QRect(1440, 0, 1920, 1040)};
const ScreenInfo kBelowMonitor{QRect(0, 900, 1440, 900), QRect(0, 900, 1440, 900)};

// The window is centred in the visible part, halves rounded down: on the laptop (1440 - 400) / 2 =
// 520 and 25 + (875 - 720) / 2 = 102. Before that its size is cut to the visible part, but not
// below 320 x 240.
TEST(CentredOnPointerDisplay, OnThePointersDisplayElsePrimaryAndFittedToIt) {
  struct Case {
    const char* name;
    QList<ScreenInfo> screens;
    QPoint cursor;
    QSize window;
    QRect expected;
  };
  const Case cases[] = {
      {"pointer on the only display", {kLaptop}, {100, 100}, {400, 720}, {520, 102, 400, 720}},
      {"pointer on the second display", {kLaptop, kRightMonitor}, {2000, 500}, {400, 720}, {2200, 160, 400, 720}},
      {"pointer on no display: primary", {kLaptop, kRightMonitor}, {-50, -50}, {400, 720}, {520, 102, 400, 720}},
      // A display's area is its visible origin with its full size: 25..925 on the laptop, so a
      // pointer at 910 still counts for the laptop, which comes first.
      {"visible origin with full size", {kLaptop, kBelowMonitor}, {100, 910}, {400, 720}, {520, 102, 400, 720}},
      {"pointer further down the lower display",
       {kLaptop, kBelowMonitor},
       {100, 1000},
       {400, 720},
       {520, 990, 400, 720}},
      {"display without a visible frame",
       {{QRect(0, 0, 1280, 800), QRect()}},
       {10, 10},
       {400, 720},
       {440, 40, 400, 720}},
      // 1600 x 1000 at a scale of 2, 1366 x 768 at 2, a panel at the top of a low display.
      {"lower than the window",
       {{QRect(0, 0, 800, 500), QRect(0, 0, 800, 500)}},
       {10, 10},
       {400, 720},
       {200, 0, 400, 500}},
      {"lower and narrower",
       {{QRect(0, 0, 683, 384), QRect(0, 0, 683, 384)}},
       {10, 10},
       {400, 720},
       {141, 0, 400, 384}},
      {"below a top panel",
       {{QRect(0, 0, 1366, 768), QRect(0, 27, 1366, 741)}},
       {10, 10},
       {400, 720},
       {483, 37, 400, 720}},
      {"on a lower second display",
       {kLaptop, {QRect(1440, 0, 1024, 600), QRect(1440, 0, 1024, 600)}},
       {1500, 10},
       {400, 720},
       {1752, 0, 400, 600}},
      // Never below 320 x 240: on a display smaller still, its top-left corner on the display's.
      {"smaller than the minimum",
       {{QRect(0, 0, 300, 200), QRect(0, 0, 300, 200)}},
       {10, 10},
       {400, 720},
       {0, 0, 320, 240}},
  };
  for (const Case& c : cases) {
    FakeScreens screens;
    screens.list = c.screens;
    screens.cursor = c.cursor;
    EXPECT_EQ(centredOnPointerDisplay(screens, c.window), c.expected) << c.name;
  }
}

// The set-up never makes the window larger than the display, not even for a moment.
TEST(SetUpWindow, OnADisplayLowerThanTheWindowItIsAsHighAsTheDisplay) {
  FakeWindowManager window;
  FakeScreens screens;
  screens.list = {{QRect(0, 0, 800, 500), QRect(0, 0, 800, 500)}};
  setUpWindow(window, screens, nullptr);
  // The title bar goes before the first sizing, and show and focus come last, so the window
  // appears already in place. Both sizings carry the reduced height of 500.
  EXPECT_EQ(window.log, (QStringList{"setTitleBarHidden 1 1", "setSize 400x500", "setPosition 200,0",
                                     "setAlwaysOnTop 1", "setSkipTaskbar 0", "setMinimumSize 320x240", "setResizable 1",
                                     "setSize 400x500", "setPosition 200,0", "show", "focus"}));
  EXPECT_EQ(window.size(), QSize(400, 500));
}

class EnsureVisibleTest : public ::testing::Test {
 protected:
  FakeWindowManager window;
  FakeScreens screens;
  FakeClock clock;

  // Counts entries equal to the whole text, so the same call with other arguments is not included.
  int count(const QString& entry) const { return int(window.log.count(entry)); }
};

TEST_F(EnsureVisibleTest, VisibleAtTheFirstTryCentresOnceAndStops) {
  window.visible = true;
  auto task = _ensureWindowVisible(&window, &screens, &clock);
  EXPECT_TRUE(window.log.isEmpty()) << "each try waits first";
  clock.advance(std::chrono::milliseconds(300));
  // The place fits a window of 800 x 600 centred in the laptop's visible part: (1440 - 800) / 2 =
  // 320 and 25 + (875 - 600) / 2, rounded down to 162.
  EXPECT_EQ(window.log, QStringList{"setPosition 320,162"});
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(window.log.size(), 1);
  // No sleep is left on the clock, so the check has ended and is not merely quiet.
  EXPECT_EQ(clock.pending(), 0);
}

TEST_F(EnsureVisibleTest, HiddenWindowIsBroughtUpOnEveryTryAndGivenUpAfterTwelve) {
  auto task = _ensureWindowVisible(&window, &screens, &clock);
  // Twenty rounds are more than the twelve tries, so a check that did not give up would show in
  // the counts.
  for (int i = 0; i < 20; ++i) {
    clock.advance(std::chrono::milliseconds(300));
    // Undoes the show of this try; otherwise the next one would find the window up and stop.
    window.visible = false;  // a window that never appears
  }
  EXPECT_EQ(count("show"), 12);
  EXPECT_EQ(count("focus"), 12);
  EXPECT_EQ(count("setAlwaysOnTop 1"), 12);
  EXPECT_EQ(count("setMinimumSize 320x240"), 12);
  EXPECT_EQ(count("setResizable 1"), 12);
  // Centring belongs to the first try alone, so later tries do not move the window again.
  EXPECT_EQ(count("setPosition 320,162"), 1);
  EXPECT_EQ(window.log.mid(0, 6), (QStringList{"setPosition 320,162", "setAlwaysOnTop 1", "setMinimumSize 320x240",
                                               "setResizable 1", "show", "focus"}));
  EXPECT_EQ(clock.pending(), 0);
}

TEST_F(EnsureVisibleTest, TheFirstTryShrinksAWindowLargerThanTheDisplay) {
  window.visible = true;
  window.setSize(QSize(400, 720));
  // The sizing just above was logged too and is not the check's work.
  window.log.clear();
  screens.list = {{QRect(0, 0, 683, 384), QRect(0, 0, 683, 384)}};
  auto task = _ensureWindowVisible(&window, &screens, &clock);
  clock.advance(std::chrono::milliseconds(300));
  // Only the height is too large: 720 becomes 384 and the width stays. The size comes first, as
  // the place depends on it: (683 - 400) / 2 = 141, and 0 from the top.
  EXPECT_EQ(window.log, (QStringList{"setSize 400x384", "setPosition 141,0"}));
}

TEST_F(EnsureVisibleTest, StopsOnceTheWindowShows) {
  auto task = _ensureWindowVisible(&window, &screens, &clock);
  clock.advance(std::chrono::milliseconds(300));
  EXPECT_EQ(count("show"), 1);
  // The show of the first try made the window visible, so the next try finds it up and ends
  // without a second show.
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(count("show"), 1);
  EXPECT_EQ(clock.pending(), 0);
}

}  // namespace
}  // namespace parlivo
