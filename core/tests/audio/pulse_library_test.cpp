// libpulse opened on first use: a file that is missing or is not the library is an error naming
// it, and without the library the device layer fails as it does without a sound server (a child
// chooses the file before the first use).
#include "audio/pulse/pulse_library.h"

#include <gtest/gtest.h>

#include "audio/device.h"

namespace orvelle::audio::pulse {
namespace {

TEST(PulseLibrary, OpensTheLibraryWithEveryFunctionOnce) {
  auto api = open_pulse_library("libpulse.so.0");
  ASSERT_TRUE(api) << api.error().report();
  EXPECT_NE(api->strerror(PA_ERR_CONNECTIONREFUSED), nullptr);
  auto shared = pulse_api();
  ASSERT_TRUE(shared) << shared.error().report();
  EXPECT_EQ(*pulse_api(), *shared) << "opened once for the process";
  EXPECT_EQ(&pa(), *shared);
}

TEST(PulseLibrary, AFileThatIsNotTheLibraryIsAnErrorNamingIt) {
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"libpulse-nowhere.so", "libpulse-nowhere.so: cannot open shared object file"},
      {"libm.so.6", "libm.so.6 has no pa_channel_map_init_extend"},
  };
  for (const auto& c : cases) {
    auto api = open_pulse_library(c.file);
    ASSERT_FALSE(api) << c.file;
    EXPECT_TRUE(api.error().causes().empty()) << api.error().report();
    EXPECT_EQ(api.error().message().rfind(c.message, 0), 0u) << api.error().report();
  }
}

TEST(PulseLibraryDeathTest, WithoutTheLibraryTheDevicesFailAsWithoutAServer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        use_pulse_library("libpulse-nowhere.so");
        const auto host = platform_host();
        const std::string expected =
            "connect to the sound server: libpulse-nowhere.so: cannot open shared object file: No such file or "
            "directory";
        bool ok = true;
        for (int round = 0; round < 2; ++round) {  // the failure is kept, not retried
          auto all = host->devices();
          ok = ok && !all && all.error().message() == expected && host->default_input_device() == nullptr &&
               host->default_output_device() == nullptr;
        }
        ok = ok && !pulse_api();
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvelle::audio::pulse
