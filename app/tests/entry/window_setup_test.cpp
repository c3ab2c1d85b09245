#include "entry/window_setup.h"

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "fake_platform.h"

namespace parlivo {
namespace {

using testing::FakeClock;
using testing::FakeScreens;
using testing::FakeWindowManager;

const ScreenInfo kLaptop{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)};
const ScreenInfo kRightMonitor{QRect(1440, 0, 1920, 1080), QRect(1440, 0, 1920, 1040)};
const ScreenInfo kBelowMonitor{QRect(0, 900, 1440, 900), QRect(0, 900, 1440, 900)};

TEST(CentredPosition, OnThePointersDisplayElsePrimary) {
  struct Case {
    const char* name;
    QList<ScreenInfo> screens;
    QPoint cursor;
    QSize window;
    QPoint expected;
  };
  const Case cases[] = {
      {"pointer on the only display", {kLaptop}, {100, 100}, {400, 720}, {520, 102}},
      {"pointer on the second display", {kLaptop, kRightMonitor}, {2000, 500}, {400, 720}, {2200, 160}},
      {"pointer on no display: primary", {kLaptop, kRightMonitor}, {-50, -50}, {400, 720}, {520, 102}},
      // A display's area is its visible origin with its full size: 25..925 on the laptop, so a
      // pointer at 910 still counts for the laptop, which comes first.
      {"visible origin with full size", {kLaptop, kBelowMonitor}, {100, 910}, {400, 720}, {520, 102}},
      {"pointer further down the lower display", {kLaptop, kBelowMonitor}, {100, 1000}, {400, 720}, {520, 990}},
      {"display without a visible frame", {{QRect(0, 0, 1280, 800), QRect()}}, {10, 10}, {400, 720}, {440, 40}},
      {"window larger than the display",
       {{QRect(0, 0, 300, 600), QRect(0, 0, 300, 600)}},
       {10, 10},
       {400, 720},
       {-50, -60}},
  };
  for (const Case& c : cases) {
    FakeScreens screens;
    screens.list = c.screens;
    screens.cursor = c.cursor;
    EXPECT_EQ(centredPosition(screens, c.window), c.expected) << c.name;
  }
}

class EnsureVisibleTest : public ::testing::Test {
 protected:
  FakeWindowManager window;
  FakeScreens screens;
  FakeClock clock;

  int count(const QString& entry) const { return int(window.log.count(entry)); }
};

TEST_F(EnsureVisibleTest, VisibleAtTheFirstTryCentresOnceAndStops) {
  window.visible = true;
  auto task = _ensureWindowVisible(&window, &screens, &clock);
  EXPECT_TRUE(window.log.isEmpty()) << "each try waits first";
  clock.advance(std::chrono::milliseconds(300));
  EXPECT_EQ(window.log, QStringList{"setPosition 320,162"});
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(window.log.size(), 1);
  EXPECT_EQ(clock.pending(), 0);
}

TEST_F(EnsureVisibleTest, HiddenWindowIsBroughtUpOnEveryTryAndGivenUpAfterTwelve) {
  auto task = _ensureWindowVisible(&window, &screens, &clock);
  for (int i = 0; i < 20; ++i) {
    clock.advance(std::chrono::milliseconds(300));
    window.visible = false;  // a window that never appears
  }
  EXPECT_EQ(count("show"), 12);
  EXPECT_EQ(count("focus"), 12);
  EXPECT_EQ(count("setAlwaysOnTop 1"), 12);
  EXPECT_EQ(count("setMinimumSize 320x240"), 12);
  EXPECT_EQ(count("setResizable 1"), 12);
  EXPECT_EQ(count("setPosition 320,162"), 1);
  EXPECT_EQ(window.log.mid(0, 6), (QStringList{"setPosition 320,162", "setAlwaysOnTop 1", "setMinimumSize 320x240",
                                               "setResizable 1", "show", "focus"}));
  EXPECT_EQ(clock.pending(), 0);
}

TEST_F(EnsureVisibleTest, StopsOnceTheWindowShows) {
  auto task = _ensureWindowVisible(&window, &screens, &clock);
  clock.advance(std::chrono::milliseconds(300));
  EXPECT_EQ(count("show"), 1);
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(count("show"), 1);
  EXPECT_EQ(clock.pending(), 0);
}

}  // namespace
}  // namespace parlivo
