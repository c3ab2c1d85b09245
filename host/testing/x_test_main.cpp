// GoogleTest main for the host's window-system tests: every test process gets its own Xvfb
// display (without a window manager), its own runtime folder and no session bus; QApplication
// runs on the display through xcb. Listing the tests needs no display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

#include "xvfb_server.h"

namespace {
void setDefault(const char* name, const char* value) {
  if (qEnvironmentVariableIsEmpty(name)) qputenv(name, value);
}
}  // namespace

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;

  parlivo::host::testing::XvfbServer xvfb;
  QTemporaryDir runtime;
  if (listing) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  } else {
    QString error;
    if (!xvfb.start(&error)) {
      std::fprintf(stderr, "cannot start an X server for the test: %s\n", qPrintable(error));
      return 1;
    }
    qputenv("DISPLAY", xvfb.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // No session bus: nothing reaches the user's desktop services, and none is started for the
    // display (the desktop tests bring their own bus).
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + runtime.path().toLocal8Bit() + "/no-session-bus");
  }
  qunsetenv("WAYLAND_DISPLAY");
  setDefault("ORVELLE_BACKTRACE", "0");
  setDefault("ORVELLE_CORE_LIB_DIR", PARLIVO_TEST_CORE_DIR);
  int status = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  return status;
}
