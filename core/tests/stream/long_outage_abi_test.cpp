// A long outage of the service in the middle of a meeting, through the C bridge with the
// product's timings: a private PulseAudio daemon plays numbered tone bursts into the default
// sink, the core captures the sink's monitor and streams it to a loopback WebSocket server,
// which refuses every connection until more than 1,000 chunks wait in the outbox. After the
// reconnect the server must have every burst once, in order and evenly spaced.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <thread>

#include "helpers/pulse_server.h"
#include "support/abi_client.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/ws_server.h"

namespace orvelle::test {
namespace {

constexpr int kRate = 16000;
constexpr int kPeriod = 4000;  // a burst every 250 ms
constexpr std::chrono::milliseconds kBurstEvery{kPeriod * 1000 / kRate};
constexpr int kTone = 2400;  // 150 ms of tone, then 100 ms of silence
constexpr int kRamp = 80;    // 5 ms fades keep the bursts' spectra narrow
constexpr double kAmp = 0.3;

double burst_hz(int n) { return 400.0 + 20.0 * n; }

// Silence, `bursts` numbered bursts, silence.
std::vector<float> numbered_bursts(int bursts, int lead_in) {
  std::vector<float> out(static_cast<size_t>(lead_in), 0.0f);
  for (int n = 0; n < bursts; ++n) {
    for (int i = 0; i < kPeriod; ++i) {
      double v = 0;
      if (i < kTone) {
        const double fade = std::min({1.0, static_cast<double>(i) / kRamp, static_cast<double>(kTone - i) / kRamp});
        v = kAmp * fade * std::sin(2 * M_PI * burst_hz(n) * i / kRate);
      }
      out.push_back(static_cast<float>(v));
    }
  }
  out.resize(out.size() + kRate / 2, 0.0f);
  return out;
}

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

double power_at(const std::vector<int16_t>& x, size_t from, size_t n, double hz) {
  const double w = 2 * M_PI * hz / kRate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s = x[from + i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

struct Burst {
  size_t onset;
  int number;
};

// Each burst's first loud sample after at least 50 ms of quiet, and its number (the burst
// frequency with the most power in 100 ms of its middle).
std::vector<Burst> find_bursts(const std::vector<int16_t>& x, int numbers) {
  const int threshold = static_cast<int>(0.05 * kAmp * 32768);
  std::vector<Burst> out;
  size_t quiet = 800;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::abs(int{x[i]}) < threshold) {
      ++quiet;
      continue;
    }
    if (quiet >= 800 && i + 400 + 1600 <= x.size()) {
      int best = -1;
      double best_power = 0;
      for (int n = 0; n < numbers; ++n) {
        const double p = power_at(x, i + 400, 1600, burst_hz(n));
        if (p > best_power) best_power = p, best = n;
      }
      out.push_back({i, best});
    }
    quiet = 0;
  }
  return out;
}

TEST(StreamCaptureAbi, ALongRefusalInTheMiddleLosesNothingAndKeepsTheOrder) {
  using clock = std::chrono::steady_clock;
  TempHome home;
  // 20 ms chunks, whatever the default: a thousand of them wait in the outbox within the minute
  // of bursts.
  ScopedEnv fragment("ORVELLE_CAPTURE_FRAGMENT_MS", "20");
  PulseServer pa({{"meeting", "Meeting", 16000, 1, "s16le"}});
  pa.pactl({"set-default-sink", "meeting"});
  WsTestServer server;
  Core& core = Core::get();
  ::testing::internal::CaptureStderr();

  auto lines = core.stream("api::stream::start_streaming", json::array({server.url("/asr"), "", "others"}));
  ASSERT_TRUE(lines->wait_reply().ok);
  auto levels = core.stream("api::audio::start_loopback");
  ASSERT_TRUE(levels->wait_reply().ok);
  ASSERT_TRUE(server.wait_for([&] { return server.connection_count() == 1 && server.record(0).upgraded; }));

  // Up to a minute of bursts. Three seconds in, the service refuses every connection until more
  // than 1,000 chunks wait in the outbox. The session's attempts come at 0, 2, 4.5, 8, 13.5, 23
  // and 39.5 s into the outage, each failed one followed by a 1.5 s offline period that moves
  // everything captured so far to the outbox; with 20 ms chunks the outbox passes 1,000 rows in
  // the period after the attempt at 23 s, with smaller ones sooner. The next attempt gets through.
  constexpr int kBursts = 230;
  const auto played_from = clock::now() + 1s;  // after the lead-in
  Child player = pa.play_samples("meeting", numbered_bursts(kBursts, kRate), kRate);
  std::this_thread::sleep_for(4s);
  server.set_mode(WsTestServer::Mode::Refuse);
  server.reset(0);

  int64_t most_waiting = 0;
  const auto give_up = clock::now() + 40s;
  while (most_waiting <= 1000 && clock::now() < give_up) {
    const Reply r = core.call("api::storage::pending_audio_count", json::array({"others"}));
    if (r.ok) most_waiting = std::max(most_waiting, r.value().get<int64_t>());
    std::this_thread::sleep_for(250ms);
  }
  server.set_mode(WsTestServer::Mode::Accept);
  const bool reconnected = server.wait_for(
      [&] {
        const auto recs = server.records();
        return recs.size() > 1 && recs.back().upgraded;
      },
      20s);
  // The outbox, then the queue, then live audio: wait for the bursts played until half a second
  // after the reconnect (later ones if the player started late).
  const auto live_bursts = static_cast<size_t>((clock::now() + 500ms - played_from) / kBurstEvery);
  bool caught_up = false;
  for (const auto until = clock::now() + 20s; reconnected && !caught_up && clock::now() < until;) {
    std::this_thread::sleep_for(250ms);
    caught_up = find_bursts(samples_of(server.binary_messages()), kBursts).size() > live_bursts;
  }
  ASSERT_TRUE(core.call("api::audio::stop_capture").ok);
  std::this_thread::sleep_for(500ms);  // the last chunks reach the server
  ASSERT_TRUE(core.call("api::stream::stop_all_streaming").ok);
  EXPECT_TRUE(lines->wait_end(15s));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reconnected);

  EXPECT_GT(most_waiting, 1000) << "the outage must fill more than one replay round";
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex("\\[stream:others\\] replayed ([0-9]+) queued chunks"))) << err;
  EXPECT_GT(std::stoll(m[1]), 1000);
  EXPECT_EQ(core.call("api::storage::pending_audio_count", json::array({"others"})).text, "0");

  const auto bursts = find_bursts(samples_of(server.binary_messages()), kBursts);
  std::vector<int> numbers;
  for (const auto& b : bursts) numbers.push_back(b.number);
  std::vector<int> want(numbers.size());
  for (size_t n = 0; n < want.size(); ++n) want[n] = static_cast<int>(n);
  EXPECT_EQ(numbers, want);
  EXPECT_TRUE(caught_up) << numbers.size() << " bursts arrived, " << live_bursts << " were played by the reconnect";
  // A chunk lost or sent twice moves every later burst by its length (320 samples); the sound
  // server's own timing moves a burst by a few milliseconds when the machine is busy.
  constexpr long kChunkSamples = 320;
  for (size_t i = 1; i < bursts.size(); ++i) {
    const auto gap = static_cast<long>(bursts[i].onset - bursts[i - 1].onset);
    EXPECT_NEAR(gap, kPeriod, kChunkSamples / 2) << "between bursts " << bursts[i - 1].number << " and " << bursts[i].number;
  }
}

}  // namespace
}  // namespace orvelle::test
