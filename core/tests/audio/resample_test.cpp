// The 16 kHz resampler next to libsamplerate's best sinc converter.
#include <gtest/gtest.h>
#include <samplerate.h>

#include <cmath>
#include <numbers>
#include <random>

#include "helpers/audio_fixtures.h"
#include "resample/resampler.h"

namespace orvelle::resample {
namespace {

using test::rms;
using test::sine;

// The whole input goes in with one call and nothing is drained. What the converter still holds at
// the end is missing from the result, which is therefore a little shorter than the ratio suggests.
std::vector<float> ours(uint32_t rate, const std::vector<float>& in) {
  auto r = Resampler16k::create(rate);
  EXPECT_TRUE(r);
  std::vector<float> out;
  EXPECT_TRUE(r->process(in, out));
  return out;
}

std::vector<float> reference(uint32_t rate, const std::vector<float>& in) {
  // The expected length plus a margin of 64. The converter reports how much it really wrote, and
  // the vector is cut to that afterwards.
  std::vector<float> out(in.size() * 16000 / rate + 64);
  SRC_DATA d{};
  d.data_in = in.data();
  d.input_frames = static_cast<long>(in.size());
  d.data_out = out.data();
  d.output_frames = static_cast<long>(out.size());
  d.src_ratio = 16000.0 / rate;
  EXPECT_EQ(src_simple(&d, SRC_SINC_BEST_QUALITY, 1), 0);
  out.resize(static_cast<size_t>(d.output_frames_gen));
  return out;
}

TEST(Resampler, SixteenKilohertzPassesThroughUnchanged) {
  auto r = Resampler16k::create(16000);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->passthrough());
  const std::vector<float> in = {0.1f, -0.2f, 0.3f};
  // The value already in the vector must survive: process appends to its output and does not
  // replace it.
  std::vector<float> out = {9.0f};
  ASSERT_TRUE(r->process(in, out));
  EXPECT_EQ(out, (std::vector<float>{9.0f, 0.1f, -0.2f, 0.3f}));
}

TEST(Resampler, PassbandMatchesLibsamplerateBestQuality) {
  // Both tones, 440 and 2900 Hz, lie below 4 kHz, half of the lowest rate in the list, so every
  // rate can carry them. Two seconds of input give about 32000 output samples.
  for (uint32_t rate : {48000u, 44100u, 32000u, 22050u, 11025u, 8000u}) {
    std::vector<float> in = sine(440, rate, rate * 2, 0.4);
    const auto hi = sine(2900, rate, rate * 2, 0.3);
    for (size_t i = 0; i < in.size(); ++i) in[i] += hi[i];
    const auto got = ours(rate, in);
    const auto want = reference(rate, in);
    // Away from the start (zeros before it) and the end (libsamplerate drains, we keep pending).
    ASSERT_GT(got.size(), 24000u) << rate;
    double err = 0;
    for (size_t i = 4000; i < 24000; ++i) err = std::max(err, std::abs(static_cast<double>(got[i]) - want[i]));
    EXPECT_LT(err, 1e-5) << rate;  // below -100 dB of full scale
  }
}

TEST(Resampler, RejectsWhatWouldAliasBelowEightKilohertz) {
  struct Case {
    uint32_t rate;
    double freq;
  };
  // Each tone is above 8 kHz, which 16 kHz output cannot represent. Without the filter it would
  // fold back to an audible one: 10000 Hz to 6000, 20000 to 4000 and 15000 to 1000.
  for (const Case c :
       {Case{48000, 10000}, Case{48000, 12000}, Case{48000, 20000}, Case{44100, 15000}, Case{32000, 12000}}) {
    const auto got = ours(c.rate, sine(c.freq, c.rate, c.rate, 0.9));
    // The tone's sudden start contains frequencies that rightly pass the filter, so the first 2000
    // samples are left out.
    const std::vector<float> steady(got.begin() + 2000, got.end());
    EXPECT_LT(rms(steady), 0.9 * 1e-5) << c.rate << " " << c.freq;  // 100 dB down
  }
}

TEST(Resampler, ChunkingDoesNotChangeTheOutput) {
  const uint32_t rate = 44100;
  std::vector<float> in(rate * 3);
  // The fixed seed makes the noise and the piece lengths the same on every run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-0.8f, 0.8f);
  for (auto& x : in) x = u(rng);
  const auto whole = ours(rate, in);

  auto r = Resampler16k::create(rate);
  std::vector<float> pieces;
  // Lengths on both sides of the converter's chunk size, so some calls only add to the pending
  // input and others complete one chunk or more.
  std::uniform_int_distribution<size_t> len(1, 3000);
  for (size_t pos = 0; pos < in.size();) {
    const size_t n = std::min(len(rng), in.size() - pos);
    ASSERT_TRUE(r->process(std::span(in).subspan(pos, n), pieces));
    // Whole chunks are always converted at once; what is left over is less than one.
    EXPECT_LT(r->pending(), SincConverter::kChunkFrames);
    pos += n;
  }
  // Exact equality of floats is intended. Both ways convert the same chunks in the same order and
  // leave the same rest: 132300 frames are 129 chunks of 1024 and 204 pending.
  EXPECT_EQ(pieces, whole);
}

TEST(Resampler, OutputCountFollowsTheRatioWithoutDrift) {
  for (uint32_t rate : {48000u, 44100u, 96000u, 8000u, 22050u}) {
    auto r = Resampler16k::create(rate);
    std::vector<float> out;
    const std::vector<float> piece(SincConverter::kChunkFrames, 0.0f);
    const int64_t pieces = 600;
    for (int64_t p = 0; p < pieces; ++p) ASSERT_TRUE(r->process(piece, out));
    // Output m needs input up to m * rate / 16000 plus half the filter.
    const int64_t usable = pieces * 1024 - 128;
    // Rounded up because output 0 counts too. At 48 kHz, 614272 usable frames divided by 3 are
    // 204757.3, so 204758 samples are expected.
    const int64_t want = (usable * 16000 + rate - 1) / rate;
    EXPECT_EQ(static_cast<int64_t>(out.size()), want) << rate;
  }
}

TEST(Resampler, FortyEightKilohertzInBuffersOf512GivesOutputEverySecondBuffer) {
  auto r = Resampler16k::create(48000);
  std::vector<size_t> sizes;
  for (int i = 0; i < 6; ++i) {
    std::vector<float> out;
    ASSERT_TRUE(r->process(sine(440, 48000, 512, 0.5, 1, 512 * i), out));
    sizes.push_back(out.size());
  }
  // The first output waits for half the filter (128 frames) beyond it.
  EXPECT_EQ(sizes, (std::vector<size_t>{0, 299, 0, 341, 0, 342}));
}

TEST(Resampler, UnusableRatesFailWithTheResamplerPrefix) {
  for (uint32_t rate : {0u, 200u, 2'000'000u}) {
    auto r = Resampler16k::create(rate);
    ASSERT_FALSE(r) << rate;
    EXPECT_EQ(r.error().message().rfind("resampler: ", 0), 0u) << r.error().message();
  }
  // Both accepted rates are a factor of 64 away from 16 kHz. The rejected 200 Hz and 2 MHz are 80
  // and 125 times away.
  for (uint32_t rate : {250u, 1'024'000u}) EXPECT_TRUE(Resampler16k::create(rate)) << rate;
}

}  // namespace
}  // namespace orvelle::resample
