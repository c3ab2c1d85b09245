// GoogleTest main for tests that need a real X display with the accessibility bus: it starts a
// private desktop (Xvfb, D-Bus session, AT-SPI) before the QApplication, which then runs on it.
// Without Xvfb on the machine the tests are skipped.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "desktop_session.h"

namespace {
void setDefault(const char* name, const char* value) {
  if (qEnvironmentVariableIsEmpty(name)) qputenv(name, value);
}
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setDefault("ORVELLE_BACKTRACE", "0");
  setDefault("ORVELLE_CORE_LIB_DIR", PARLIVO_TEST_CORE_DIR);
  setDefault("PARLIVO_SCREENSHOT_DIR", PARLIVO_TEST_SCREENSHOT_DIR);
  // Listing the tests needs no desktop.
  const bool listing = ::testing::GTEST_FLAG(list_tests);
  std::unique_ptr<parlivo::testing::DesktopSession> desktop;
  if (!listing) {
    desktop = std::make_unique<parlivo::testing::DesktopSession>();
    if (!desktop->ok()) {
      fprintf(stderr, "no desktop for this test: %s\n", desktop->error().c_str());
      return 1;
    }
  }
  qputenv("QT_QPA_PLATFORM", listing ? "offscreen" : "xcb");
  QApplication app(argc, argv);
  const int rc = RUN_ALL_TESTS();
  return rc;
}
