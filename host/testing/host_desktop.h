// The private desktop of a host test process (host_desktop_test_main.cpp): an Xvfb display of
// 1440 x 900 and a session bus that starts no services by itself, so that a test decides which
// tray host and notification server run.
#pragma once

#include <string>
#include <vector>

#include "desktop_session.h"

namespace parlivo::host::testing {

parlivo::testing::DesktopSession& hostDesktop();

// The file that a program started with `hostDesktop().spawn(...)` writes its output to.
std::string spawnedOutputPath(const std::string& program);

}  // namespace parlivo::host::testing
