// Captured audio to a generic recognition session through the C bridge: a private PulseAudio
// daemon plays a known 16 kHz sequence into the default sink, the core captures the sink's
// monitor and streams it to a loopback WebSocket server. The server closes the connection in the
// middle; after the reconnect it must have received the sequence once, whole and in order.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <cmath>

#include "helpers/pulse_server.h"
#include "support/abi_client.h"
#include "support/temp_home.h"
#include "support/ws_server.h"

namespace orvelle::test {
namespace {

std::vector<int16_t> samples_of(const std::vector<std::string>& messages) {
  std::vector<int16_t> out;
  for (const auto& m : messages) {
    const size_t n = m.size() / 2;
    const size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, m.data(), n * 2);  // little-endian host
  }
  return out;
}

TEST(StreamCaptureAbi, ASequenceSurvivesAReconnectOnceAndInOrder) {
  TempHome home;
  PulseServer pa({{"meeting", "Meeting", 16000, 1, "s16le"}});
  pa.pactl({"set-default-sink", "meeting"});
  WsTestServer server;
  Core& core = Core::get();

  auto lines = core.stream("api::stream::start_streaming", json::array({server.url("/asr"), "", "others"}));
  ASSERT_TRUE(lines->wait_reply().ok);
  auto levels = core.stream("api::audio::start_loopback");
  ASSERT_TRUE(levels->wait_reply().ok);
  ASSERT_TRUE(server.wait_for([&] { return server.connection_count() == 1 && server.record(0).upgraded; }));

  // Six seconds of a rising chirp: every stretch of it differs from every other, so a chunk lost
  // or sent twice shows as a jump. The capture path filters a little, so values are compared
  // with a tolerance after aligning the start.
  constexpr int kRate = 16000;
  constexpr double kSeconds = 6, kF0 = 200, kF1 = 2000, kAmp = 0.3;
  std::vector<float> played(static_cast<size_t>(kSeconds * kRate));
  for (size_t i = 0; i < played.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    played[i] = static_cast<float>(kAmp * std::sin(2 * M_PI * (kF0 * t + (kF1 - kF0) / (2 * kSeconds) * t * t)));
  }
  // A second of silence first: the sink's monitor only runs while something plays.
  std::vector<float> with_lead_in(kRate, 0.0f);
  with_lead_in.insert(with_lead_in.end(), played.begin(), played.end());
  Child player = pa.play_samples("meeting", with_lead_in, kRate);

  std::this_thread::sleep_for(3s);
  server.close(0);  // a normal close in the middle of the chirp
  // The session sees the close (or a send that fails after it) and reconnects.
  ASSERT_TRUE(lines->wait_events(
      [](const auto& ev) {
        for (const auto& e : ev)
          if (e.template get<std::string>().rfind("[stream] ", 0) == 0) return true;
        return false;
      },
      10s));
  ASSERT_TRUE(server.wait_for([&] { return server.connection_count() >= 2 && server.record(1).upgraded; }, 15s));
  ASSERT_TRUE(player.wait(20s));
  std::this_thread::sleep_for(1500ms);  // the tail reaches the server

  const std::vector<int16_t> got = samples_of(server.binary_messages());
  auto expect_at = [&](size_t i) { return static_cast<double>(played[i]) * 32768.0; };
  size_t onset = 0;
  while (onset < got.size() && std::abs(got[onset]) < 500) ++onset;
  ASSERT_LT(onset, got.size()) << "the chirp never arrived";
  // Compared from a second into the chirp, a second before the close: within half a second of
  // the chirp's start the captured monitor sometimes lacks a few dozen to a few hundred samples,
  // long before anything is closed, and this test is about the reconnect. Aligned on the 200 ms
  // from there.
  constexpr size_t kFrom = kRate;
  size_t at = 0;
  double best = -1;
  for (size_t d = onset + kFrom - 1000; d < onset + kFrom + 1000 && d + 3200 < got.size(); ++d) {
    double err = 0;
    for (size_t i = 0; i < 3200; ++i) err += std::pow(got[d + i] - expect_at(kFrom + i), 2);
    if (best < 0 || err < best) best = err, at = d - kFrom;
  }
  ASSERT_GE(got.size(), at + played.size()) << "the chirp arrived short";
  size_t breaks_at = played.size();
  for (size_t i = kFrom; i < played.size(); ++i) {
    if (std::abs(got[at + i] - expect_at(i)) > 0.05 * kAmp * 32768) {
      breaks_at = i;
      break;
    }
  }
  EXPECT_EQ(breaks_at, played.size()) << "the chirp breaks at sample " << breaks_at;
  int tail_peak = 0;
  for (size_t i = at + played.size() + 400; i < got.size(); ++i) tail_peak = std::max(tail_peak, std::abs(int{got[i]}));
  EXPECT_LT(tail_peak, 500) << "nothing of the chirp comes again after it";

  ASSERT_TRUE(core.call("api::stream::stop_all_streaming").ok);
  EXPECT_TRUE(lines->wait_end(15s));
  ASSERT_TRUE(core.call("api::audio::stop_capture").ok);
}

}  // namespace
}  // namespace orvelle::test
