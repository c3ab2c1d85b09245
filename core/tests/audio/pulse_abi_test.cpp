// The capture functions through the C bridge against a real PulseAudio daemon, the way a program
// outside the project uses them: both captures, a tone into the default sink, levels near its RMS,
// no start error, and nothing after the stop.
#include <gtest/gtest.h>

#include <cmath>

#include "helpers/pulse_server.h"
#include "support/abi_client.h"

namespace orvelle::test {
namespace {

size_t levels_near(const std::vector<json>& events, const char* tag, double want) {
  size_t n = 0;
  for (const auto& e : events) {
    n +=
        e.value("tag", "") == tag && e["level"].is_number() && std::abs(e["level"].get<double>() - want) < 0.05 ? 1 : 0;
  }
  return n;
}

TEST(PulseAbi, BothCapturesMeterAToneAndStopForGood) {
  PulseServer pa({{"test_sink", "TestSink", 48000, 2, "float32le"}, {"mic_sink", "MicSink", 48000, 1, "float32le"}});
  pa.pactl({"set-default-sink", "test_sink"});
  pa.pactl({"set-default-source", "mic_sink.monitor"});

  auto mic = Core::get().stream("api::audio::start_microphone");
  auto sys = Core::get().stream("api::audio::start_loopback");
  ASSERT_TRUE(mic->wait_reply().ok);
  ASSERT_TRUE(sys->wait_reply().ok);
  for (const char* tag : {"selfSpeaker", "others"}) {
    const Reply r = Core::get().call("api::audio::capture_error", {tag});
    EXPECT_EQ(r.text, "null") << tag;
  }
  const Reply names = Core::get().call("api::audio::list_input_devices");
  EXPECT_NE(names.text.find("\"Monitor of TestSink\""), std::string::npos) << names.text;

  const double amp = 0.4, want = amp / std::sqrt(2.0);
  Child tone = pa.play_tone("test_sink", 1000, amp, 4.0);
  EXPECT_TRUE(sys->wait_events([&](const auto& ev) { return levels_near(ev, "others", want) >= 10; }, 15s));
  EXPECT_TRUE(mic->wait_count(5));  // the microphone reports too (silence)
  for (const auto& e : sys->events()) {
    EXPECT_EQ(e["tag"], "others");
    EXPECT_GE(e["level"].get<double>(), 0.0);
    EXPECT_LE(e["level"].get<double>(), 1.0);
  }

  ASSERT_TRUE(Core::get().call("api::audio::stop_capture").ok);
  EXPECT_TRUE(mic->wait_end());
  // Streams are released shortly after the call returns.
  ASSERT_TRUE(eventually([&] { return pa.pactl({"list", "short", "source-outputs"}).empty(); }, 10s));
  const size_t after_stop = sys->events().size();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sys->events().size(), after_stop);
  EXPECT_FALSE(sys->ended());  // the system-audio level stream stays for rebinding
}

}  // namespace
}  // namespace orvelle::test
