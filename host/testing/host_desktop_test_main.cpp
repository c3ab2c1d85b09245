// GoogleTest main for the host's desktop tests: every test process gets its own desktop
// (Xvfb, a session bus without service activation) before the QApplication, which runs on it
// through xcb. Listing the tests needs no desktop.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "host_desktop.h"

namespace parlivo::host::testing {
namespace {
std::unique_ptr<parlivo::testing::DesktopSession> desktop;
}

parlivo::testing::DesktopSession& hostDesktop() { return *desktop; }

std::string spawnedOutputPath(const std::string& program) {
  return desktop->runtimeDir() + "/" + std::filesystem::path(program).filename().string() + ".log";
}

}  // namespace parlivo::host::testing

namespace {
void setDefault(const char* name, const char* value) {
  if (qEnvironmentVariableIsEmpty(name)) qputenv(name, value);
}
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setDefault("ORVELLE_BACKTRACE", "0");
  setDefault("ORVELLE_CORE_LIB_DIR", PARLIVO_TEST_CORE_DIR);
  const bool listing = ::testing::GTEST_FLAG(list_tests);
  if (!listing) {
    parlivo::testing::DesktopSession::Options options;
    options.accessibility = false;
    options.serviceActivation = false;
    parlivo::host::testing::desktop = std::make_unique<parlivo::testing::DesktopSession>(options);
    if (!parlivo::host::testing::desktop->ok()) {
      std::fprintf(stderr, "no desktop for this test: %s\n", parlivo::host::testing::desktop->error().c_str());
      return 1;
    }
  }
  qunsetenv("WAYLAND_DISPLAY");
  qputenv("QT_QPA_PLATFORM", listing ? "offscreen" : "xcb");
  int status = 0;
  {
    QApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  parlivo::host::testing::desktop.reset();
  return status;
}
