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
  return RUN_ALL_TESTS();
}
