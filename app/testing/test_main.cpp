// GoogleTest main for the interface's tests: a QApplication (offscreen unless the test script
// gives a display) so that QML, timers and queued calls work, and the environment every test
// shares: the built core, no back-traces, the screenshot folder in the build tree.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {
void setDefault(const char* name, const char* value) {
  if (qEnvironmentVariableIsEmpty(name)) qputenv(name, value);
}

// Counts the events delivered to any object of the GUI thread (a filter on the application
// sees them all).
class EventCounter : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject*, QEvent*) override {
    ++count;
    return false;
  }
};
}  // namespace

int main(int argc, char** argv) {
  setDefault("QT_QPA_PLATFORM", "offscreen");
  setDefault("ORVELLE_BACKTRACE", "0");
  setDefault("ORVELLE_CORE_LIB_DIR", PARLIVO_TEST_CORE_DIR);
  setDefault("PARLIVO_SCREENSHOT_DIR", PARLIVO_TEST_SCREENSHOT_DIR);
  auto application = std::make_unique<QApplication>(argc, argv);
  QApplication& app = *application;
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // What the test left queued (core replies, deferred deletions) still runs, after its objects
  // have gone, until a round delivers nothing: a chain of writes, each queued by the reply to
  // the one before, finishes too, and nothing it started stays suspended when the application
  // ends.
  EventCounter counter;
  app.installEventFilter(&counter);
  for (int round = 0; round < 10000; ++round) {
    counter.count = 0;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (counter.count == 0) break;
  }
  app.removeEventFilter(&counter);
  application.reset();
  // The process ends here, without the exit handlers: a core thread may still be inside a
  // library the core opened (a diarizer loading the speaker model), whose static objects the
  // handlers would destroy under it. The leak check runs first, as it would at exit.
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}
