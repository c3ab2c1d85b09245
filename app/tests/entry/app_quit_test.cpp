// The end of the program on request: the window goes at once, the registered work runs side by
// side, and the platform ends the program when all of it finished, or after the limit.
#include "entry/app_quit.h"

#include <gtest/gtest.h>

#include <QObject>

#include "fake_clock.h"
#include "fake_platform.h"

namespace parlivo {
namespace {

using testing::FakeClock;
using testing::FakePlatform;

class AppQuitTest : public ::testing::Test {
 protected:
  AppQuitTest() { platform.windowManager.show(); }

  // A step that ends `after` from its start (never, when none), counting its starts.
  AppQuit::Step step(std::optional<Millis> after, int* starts = nullptr, bool fails = false) {
    return [this, after, starts, fails]() -> QCoro::Task<> {
      if (starts) ++*starts;
      if (!after) {
        while (true) co_await clock.sleep(Millis(1000));
      }
      co_await clock.sleep(*after);
      if (fails) throw std::runtime_error("stop failed");
    };
  }

  FakeClock clock;
  FakePlatform platform;
  QObject owner;
  AppQuit quit{platform.life, &platform.windowManager, clock};
};

TEST_F(AppQuitTest, TheWindowGoesAndTheProgramEndsOnceEveryStepFinished) {
  int starts = 0;
  quit.addStep(&owner, step(Millis(300), &starts));
  quit.addStep(&owner, step(Millis(1200), &starts));
  quit.request();
  EXPECT_FALSE(platform.windowManager.visible) << "hidden at once";
  EXPECT_EQ(starts, 2) << "side by side";
  clock.advance(Millis(1100));
  EXPECT_EQ(platform.life.quits, 0);
  quit.request();  // a second request adds nothing
  clock.advance(Millis(200));
  EXPECT_EQ(platform.life.quits, 1);
  EXPECT_EQ(starts, 2);
  clock.advance(Millis(10'000));
  EXPECT_EQ(platform.life.quits, 1);
}

TEST_F(AppQuitTest, AStepThatNeverEndsOrFailsDoesNotHoldTheEnd) {
  struct Case {
    const char* what;
    std::optional<Millis> after;
    bool fails;
    Millis running;  // still running then; ended a poll later
  };
  for (const Case& c : {Case{"never ends", std::nullopt, false, AppQuit::kLimit - AppQuit::kPoll},
                        Case{"fails", Millis(100), true, Millis(90)}}) {
    SCOPED_TRACE(c.what);
    FakePlatform p;
    AppQuit q{p.life, &p.windowManager, clock};
    q.addStep(&owner, step(c.after, nullptr, c.fails));
    q.request();
    clock.advance(c.running);
    EXPECT_EQ(p.life.quits, 0);
    clock.advance(AppQuit::kPoll * 3);
    EXPECT_EQ(p.life.quits, 1);
  }
}

TEST_F(AppQuitTest, StepsOfOwnersThatWentAreLeftOut) {
  int starts = 0;
  {
    QObject gone;
    quit.addStep(&gone, step(Millis(5000), &starts));
  }
  quit.request();
  clock.advance(Millis(AppQuit::kPoll.count() * 2));
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(platform.life.quits, 1);
}

}  // namespace
}  // namespace parlivo
