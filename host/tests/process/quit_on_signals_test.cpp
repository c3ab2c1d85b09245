// The end on a signal: in order through the event loop when the GUI thread is free, and by the
// signal's own thread after the grace when the GUI thread is busy or a second signal comes.
#include "process/quit_on_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace parlivo::host {
namespace {

using namespace std::chrono_literals;

TEST(QuitOnSignalsTest, ASignalEndsTheEventLoopInOrder) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    {
      QuitOnSignals quit(300ms);
      int told = 0;
      QObject::connect(&quit, &QuitOnSignals::quitting, [&](int s) { told = s; });
      QTimer::singleShot(0, [sig] { ::raise(sig); });
      QTimer::singleShot(5000, &quit, [] { QCoreApplication::exit(7); });  // the signal went unseen
      EXPECT_EQ(QCoreApplication::exec(), 0);
      EXPECT_EQ(told, sig);
    }
    // The object's end is the end of the shutdown: the grace no longer runs.
    std::this_thread::sleep_for(500ms);
  }
}

// In a child process each: the GUI thread never comes back to its event loop.
TEST(QuitOnSignalsDeathTest, ABusyGuiThreadEndsAfterTheGraceAndASecondSignalAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        QuitOnSignals quit(400ms);
        ::raise(SIGTERM);
        std::this_thread::sleep_for(10s);  // a read that does not end
        std::_Exit(3);
      },
      testing::ExitedWithCode(0), "\\[host\\] still running 400 ms after the signal; ending now");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "ended by the grace, not by the child's own end";

  EXPECT_EXIT(
      {
        QuitOnSignals quit(std::chrono::minutes(1));
        ::raise(SIGTERM);
        std::this_thread::sleep_for(100ms);
        ::raise(SIGINT);
        std::this_thread::sleep_for(10s);
        std::_Exit(3);
      },
      testing::ExitedWithCode(0), "\\[host\\] a second signal; ending now");
}

}  // namespace
}  // namespace parlivo::host
