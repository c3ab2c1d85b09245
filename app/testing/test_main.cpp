// GoogleTest main for the interface's tests: a QApplication (offscreen unless the test script
// gives a display) so that QML, timers and queued calls work, and the environment every test
// shares: the built core, no back-traces, the screenshot folder in the build tree.
#include <gtest/gtest.h>

#include <QApplication>

namespace {
void setDefault(const char* name, const char* value) {
  if (qEnvironmentVariableIsEmpty(name)) qputenv(name, value);
}
}  // namespace

int main(int argc, char** argv) {
  setDefault("QT_QPA_PLATFORM", "offscreen");
  setDefault("ORVELLE_BACKTRACE", "0");
  setDefault("ORVELLE_CORE_LIB_DIR", PARLIVO_TEST_CORE_DIR);
  setDefault("PARLIVO_SCREENSHOT_DIR", PARLIVO_TEST_SCREENSHOT_DIR);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // What the test left queued (core replies, deferred deletions) still runs, after its objects
  // have gone: nothing it started stays suspended when the application ends.
  for (int round = 0; round < 20; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return status;
}
