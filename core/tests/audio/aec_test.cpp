// Echo cancellation of the microphone against the system audio, and the bleed detector.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "aec/bleed.h"
#include "aec/echo_canceller.h"
#include "aec/enabled.h"
#include "helpers/audio_fixtures.h"

namespace orvelle::aec {
namespace {

// Times passed to the rings and the canceller are in nanoseconds; this is one millisecond.
constexpr int64_t kMs = 1'000'000;

// The same seed gives the same samples, so runs repeat. `amp` is the standard deviation, not a
// peak, so single samples can exceed it.
std::vector<float> noise(size_t n, uint32_t seed, float amp = 0.3f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, amp);
  std::vector<float> v(n);
  for (auto& x : v) x = g(rng);
  return v;
}

TEST(AecFlag, OnlyZeroFalseAndOffSwitchItOff) {
  struct Case {
    const char* value;
    bool on;
  };
  // nullptr stands for an unset variable. Case is ignored but spaces are not trimmed, so " 0" and
  // "off " leave the canceller on, as do the empty string and bytes that are not UTF-8.
  const Case cases[] = {{nullptr, true},  {"", true},       {"0", false},   {"false", false},
                        {"False", false}, {"FALSE", false}, {"off", false}, {"OFF", false},
                        {"oFf", false},   {"no", true},     {"00", true},   {" 0", true},
                        {"0 ", true},     {"off ", true},   {"1", true},    {"\xff\xfe", true}};
  for (const auto& c : cases) EXPECT_EQ(parse_enabled(c.value), c.on) << (c.value ? c.value : "(unset)");
}

TEST(AecRing, KeepsTheNewestSecondAndItsEndTime) {
  Ring r;
  EXPECT_EQ(r.end_ns(), kNoTime);
  r.push(std::vector<float>{}, 5);
  EXPECT_EQ(r.end_ns(), kNoTime);  // an empty push changes nothing
  // Ten samples more than the ring holds, each equal to its index, so a value read back tells
  // which sample it was.
  std::vector<float> ramp(16010);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  r.push(std::span(ramp).first(10), 100);
  EXPECT_EQ(r.fill(), 10u);
  float out[4];
  ASSERT_TRUE(r.copy_newest(4, out));
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{6, 7, 8, 9}));
  // Only ten samples are held, so a request for eleven is refused.
  EXPECT_FALSE(r.copy_newest(11, out));
  // 10 + 16,000 samples: the oldest ten fall out, so index 10 is now the first and 16009 the last.
  r.push(std::span(ramp).subspan(10), 200);
  EXPECT_EQ(r.fill(), kRingSamples);
  EXPECT_EQ(r.end_ns(), 200);
  std::vector<float> all(kRingSamples);
  ASSERT_TRUE(r.copy_newest(kRingSamples, all.data()));
  EXPECT_EQ(all.front(), 10.0f);
  EXPECT_EQ(all.back(), 16009.0f);
}

class Canceller : public ::testing::Test {
 protected:
  // Shared with the canceller under test; the tests play the part of the audio capture by pushing
  // into it.
  std::shared_ptr<Rings> rings_ = std::make_shared<Rings>();
};

TEST_F(Canceller, DisabledReturnsItsInputAtOnceAndQueuesNothing) {
  rings_->reference.push(noise(8000, 1), 10 * kMs);
  EchoCanceller c(rings_, false);
  const auto in = noise(320, 2);
  EXPECT_EQ(c.process(in, 500 * kMs), in);
  EXPECT_EQ(c.queued_chunks(), 0u);
  EXPECT_EQ(c.cancelled_chunks(), 0u);
}

TEST_F(Canceller, WithoutAnyReferenceChunksPassUnchangedAndBleedIsZero) {
  EchoCanceller c(rings_, true);
  for (int i = 0; i < 5; ++i) {
    const auto in = noise(320, 10 + i);
    // From the fourth chunk the microphone ring holds 1,280 samples, more than the 1,024 the
    // correlation needs, so the zero then comes from the missing reference.
    rings_->mic.push(in);
    EXPECT_EQ(c.process(in, i * 20 * kMs), in);
    EXPECT_EQ(bleed_correlation(*rings_), 0.0f);
  }
  EXPECT_EQ(c.queued_chunks(), 0u);
}

TEST_F(Canceller, AChunkAheadOfTheReferenceWaitsThenBothAreCancelledInOrder) {
  EchoCanceller c(rings_, true);
  const auto ref = noise(16000, 3);
  rings_->reference.push(std::span(ref).first(8000), 1000 * kMs);
  // 20 ms chunks ending 100 ms and 120 ms after the reference's end.
  const auto a = noise(320, 4), b = noise(320, 5);
  // The time passed in is the chunk's start: 1080 ms plus 20 ms of audio ends at 1100 ms.
  EXPECT_TRUE(c.process(a, 1080 * kMs).empty());
  EXPECT_TRUE(c.process(b, 1100 * kMs).empty());
  EXPECT_EQ(c.queued_chunks(), 2u);
  // 2,000 samples at 16 kHz are 125 ms, which moves the reference's end from 1000 to 1125 ms.
  rings_->reference.push(std::span(ref).subspan(8000, 2000), 1125 * kMs);
  const auto d = noise(320, 6);
  const auto out = c.process(d, 1105 * kMs);  // its end, 1125 ms, is covered too
  // Two waiting chunks and the new one: 3 * 320 samples in a single answer.
  ASSERT_EQ(out.size(), 960u);
  EXPECT_EQ(c.cancelled_chunks(), 3u);
  EXPECT_EQ(c.queued_chunks(), 0u);
  // Cancellation against a random reference changes the samples; the order is a, b, d.
  EXPECT_NE(std::vector<float>(out.begin(), out.begin() + 320), a);
  EXPECT_NEAR(out[0], a[0], 0.5f);
  EXPECT_NEAR(out[320], b[0], 0.5f);
  EXPECT_NEAR(out[640], d[0], 0.5f);
}

TEST_F(Canceller, AChunkFarAheadOfTheReferencePassesUnchanged) {
  EchoCanceller c(rings_, true);
  rings_->reference.push(noise(8000, 3), 1000 * kMs);
  const auto in = noise(320, 4);
  EXPECT_EQ(c.process(in, 1240 * kMs), in);  // ends 260 ms after the reference
  EXPECT_EQ(c.cancelled_chunks(), 0u);
}

TEST_F(Canceller, ASilentReferenceLeavesSamplesAndFilterAlone) {
  EchoCanceller c(rings_, true);
  rings_->reference.push(std::vector<float>(8000, 0.0f), 1000 * kMs);
  const auto in = noise(320, 4);
  // The chunk ends at 920 ms, inside the reference's 500 to 1000 ms, so it does go through the
  // canceller and is counted, yet comes out unchanged.
  EXPECT_EQ(c.process(in, 900 * kMs), in);
  EXPECT_EQ(c.cancelled_chunks(), 1u);
  const auto taps = c.taps();
  // With silence as reference there is nothing to learn from, so the filter must still be at its
  // zero start.
  EXPECT_TRUE(std::all_of(taps.begin(), taps.end(), [](float t) { return t == 0.0f; }));
}

TEST_F(Canceller, TheMicrophoneDoesNotStallWhenTheSystemAudioStops) {
  EchoCanceller c(rings_, true);
  rings_->reference.push(noise(8000, 3), 1000 * kMs);  // then nothing more
  size_t in_total = 0, out_total = 0, max_queue = 0;
  std::vector<float> sent, got;
  for (int i = 0; i < 100; ++i) {  // 2 s of 20 ms chunks starting at the reference's end
    // Chunk i ends 20 * (i + 1) ms after the reference: i = 11 ends at 240 ms and waits, i = 12
    // ends at 260 ms and is past the limit.
    const auto chunk = noise(320, 100 + i);
    sent.insert(sent.end(), chunk.begin(), chunk.end());
    const auto out = c.process(chunk, (1000 + 20 * i) * kMs);
    got.insert(got.end(), out.begin(), out.end());
    in_total += chunk.size();
    out_total += out.size();
    max_queue = std::max(max_queue, c.queued_chunks());
  }
  // Chunks wait while they end within 250 ms of the reference, then everything flows.
  EXPECT_LE(max_queue, 13u);
  EXPECT_GE(out_total, in_total - 13 * 320);
  // What came out is an exact prefix of what went in: nothing altered, lost or reordered while the
  // queue was released.
  EXPECT_EQ(std::vector<float>(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(got.size())), got);
  EXPECT_EQ(c.cancelled_chunks(), 0u);
}

// mic = reference through a small room (direct path plus reflections) plus noise 40 dB down.
struct EchoRun {
  // Input energy over output energy in decibels, measured over the last second of the run.
  float erle_db;
  std::string log;
};

// Plays `seconds` of echo plus 4,000 samples through the canceller in 20 ms chunks. It expects one
// chunk out for each chunk in, so the rings must start without older reference audio.
EchoRun run_echo(const std::shared_ptr<Rings>& rings, EchoCanceller& c, int seconds) {
  const size_t chunk = 320;
  const auto ref = noise(16000 * seconds + 4000, 42, 0.2f);
  const auto floor_noise = noise(ref.size(), 43, 0.2f * 0.01f);
  // Pairs of delay in samples and gain: the direct path arrives after 24 samples (1.5 ms), the
  // last reflection after 1,100 (68.75 ms).
  const std::vector<std::pair<size_t, float>> path = {{24, 0.5f}, {90, -0.2f}, {400, 0.1f}, {1100, 0.05f}};
  std::vector<float> mic(ref.size());
  for (size_t n = 0; n < ref.size(); ++n) {
    float y = floor_noise[n];
    // The test on n also keeps the unsigned n - d from wrapping at the start of the signal.
    for (auto [d, g] : path) y += n >= d ? g * ref[n - d] : 0.0f;
    mic[n] = y;
  }
  double in_energy = 0, out_energy = 0;
  // Captures the canceller's progress lines. GoogleTest allows one stderr capture at a time, so it
  // must be collected before another run begins.
  testing::internal::CaptureStderr();
  for (size_t k = 0; k * chunk + chunk <= ref.size(); ++k) {
    const auto first = static_cast<std::ptrdiff_t>(k * chunk);
    const int64_t t = static_cast<int64_t>(k * chunk) * kSampleNs;
    // The reference goes in first and its end time equals the end of the microphone chunk, so the
    // chunk is covered and need not wait.
    rings->reference.push(std::span(ref).subspan(k * chunk, chunk), t + static_cast<int64_t>(chunk) * kSampleNs);
    const std::vector<float> in(mic.begin() + first, mic.begin() + first + static_cast<std::ptrdiff_t>(chunk));
    const auto out = c.process(in, t);
    EXPECT_EQ(out.size(), chunk);
    // Earlier chunks are left out because the filter is still adapting. In a 2 s run of 36,000
    // samples, measuring starts at the first chunk from sample 20,000 on.
    if (k * chunk >= ref.size() - 16000) {  // the last second
      for (float x : in) in_energy += static_cast<double>(x) * x;
      for (float x : out) out_energy += static_cast<double>(x) * x;
    }
  }
  return {static_cast<float>(10.0 * std::log10(in_energy / out_energy)), testing::internal::GetCapturedStderr()};
}

TEST_F(Canceller, ConvergesOnASyntheticEchoAndLogsItsProgress) {
  EchoCanceller c(rings_, true);
  const EchoRun run = run_echo(rings_, c, 8);
  // 25 dB means that less than about 1/316 of the microphone's energy is left.
  EXPECT_GT(run.erle_db, 25.0f);
  // One line per 120 cancelled chunks: 2.4 s of 20 ms chunks.
  const std::regex line(R"(\[aec\] ERLE=-?\d+\.\d dB lag=320 lproc=320\n)");
  const auto lines = std::distance(std::sregex_iterator(run.log.begin(), run.log.end(), line), std::sregex_iterator());
  // An 8 s run has 132,000 samples, or 412 whole chunks; with all of them cancelled, 412 / 120
  // rounds down to 3 lines.
  EXPECT_EQ(lines, static_cast<long>(c.cancelled_chunks() / 120)) << run.log;
  EXPECT_GE(lines, 3);
  // The filter found the echo path; tap j weights the reference sample j + 1 samples back.
  const auto taps = c.taps();
  // The index is the path's delay less one: the delay of 24 samples shows up in tap 23 with its
  // gain of 0.5.
  EXPECT_NEAR(taps[23], 0.5f, 0.02f);
  EXPECT_NEAR(taps[89], -0.2f, 0.02f);
  EXPECT_NEAR(taps[399], 0.1f, 0.02f);
}

TEST_F(Canceller, DisabledCancellerLeavesTheEchoIn) {
  EchoCanceller c(rings_, false);
  // Output equal to input gives an energy ratio of 1, which is 0 dB.
  EXPECT_NEAR(run_echo(rings_, c, 2).erle_db, 0.0f, 0.01f);
}

TEST(Bleed, MicrophoneEqualToRecentSystemAudioScoresOne) {
  // The second round adds a constant 0.5 to very quiet noise. A score that did not subtract the
  // mean would be close to 1 at any delay, and the non-matching case would fail.
  for (const float dc : {0.0f, 0.5f}) {
    SCOPED_TRACE(dc);
    auto ref = noise(8000, 9, dc > 0 ? 0.01f : 0.3f);
    for (auto& x : ref) x += dc;
    struct Case {
      size_t delay;  // samples between the microphone window's end and the reference's end
      bool match;
    };
    // A delay of 4,800 samples (300 ms) must still be found, while 6,000 lies outside the search.
    for (const Case c : {Case{0, true}, Case{1600, true}, Case{2400, true}, Case{4800, true}, Case{6000, false}}) {
      Rings rings;
      rings.reference.push(ref, 1);
      const size_t end = ref.size() - c.delay;
      rings.mic.push(std::span(ref).subspan(end - 1024, 1024));
      const float r = bleed_correlation(rings);
      if (c.match) {
        EXPECT_GT(r, 0.999f) << c.delay;
      } else {
        EXPECT_LT(r, 0.4f) << c.delay;
      }
      // Leaves room for float rounding just above 1.
      EXPECT_LE(r, 1.0001f);
    }
  }
}

TEST(Bleed, TooLittleAudioSilenceOrUnrelatedAudioScoresLow) {
  const auto ref = noise(8000, 9);
  {
    Rings rings;
    rings.reference.push(ref, 1);
    // One sample short of the window the correlation compares.
    rings.mic.push(std::span(ref).last(1023));
    EXPECT_EQ(bleed_correlation(rings), 0.0f);  // microphone ring below 1,024
  }
  {
    Rings rings;
    // One short of 1,024 + 4,800, the window plus the longest delay that is searched.
    rings.reference.push(std::span(ref).last(5823), 1);
    rings.mic.push(std::span(ref).last(1024));
    EXPECT_EQ(bleed_correlation(rings), 0.0f);  // reference ring below 5,824
  }
  {
    Rings rings;
    rings.reference.push(ref, 1);
    // Silence has no variance to normalise by, so the score must be 0 and not a NaN.
    rings.mic.push(std::vector<float>(2000, 0.0f));
    EXPECT_EQ(bleed_correlation(rings), 0.0f);  // silent microphone
  }
  {
    Rings rings;
    rings.reference.push(ref, 1);
    // The newest window with its sign flipped correlates at -1 with the reference at delay 0.
    std::vector<float> inverted(ref.end() - 1024, ref.end());
    for (auto& x : inverted) x = -x;
    rings.mic.push(inverted);
    EXPECT_LT(bleed_correlation(rings), 0.4f);  // negative correlation counts as none
    Rings other;
    other.reference.push(ref, 1);
    // A different seed gives unrelated noise. Over 1,024 samples chance correlation is around
    // 1/32, far below the 0.4 limit even when many delays are tried.
    other.mic.push(noise(1024, 77));
    EXPECT_LT(bleed_correlation(other), 0.4f);
  }
}

}  // namespace
}  // namespace orvelle::aec
