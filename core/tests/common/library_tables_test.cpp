// The function tables of the libraries opened on first use outlive the process's statics: a
// thread that still calls in while the process exits (a capture or diarizer thread) finds each
// table, or its error, whole.
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/pulse/pulse_library.h"
#include "net/curl_library.h"
#include "offline/archive_library.h"
#include "voiceprint/sherpa_library.h"

namespace orvelle {
namespace {

// Every table as a late caller sees it: the failed one still holds its error.
bool tablesAreWhole() {
  (void)voiceprint::sherpa_api();  // opened or not, as the build has it
  const auto pulse = audio::pulse::pulse_api();
  return !pulse && pulse.error().message().rfind("libpulse-nowhere.so", 0) == 0 && bool(net::curl_api()) &&
         bool(offline::archive_api());
}

TEST(LibraryTablesDeathTest, ACallAfterTheStaticsAreGoneFindsEveryTable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Registered before the tables exist, so it runs after every static made later is gone.
        std::atexit([] {
          if (!tablesAreWhole()) std::_Exit(3);
        });
        audio::pulse::use_pulse_library("libpulse-nowhere.so");
        if (!tablesAreWhole()) std::_Exit(2);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvelle
