// The placeholder embedder against an independent double-precision computation.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "diarize/logmel_embedder.h"
#include "voices.h"

namespace orvelle::diarize {
namespace {

constexpr double kPi = std::numbers::pi;

// The embedding written out directly from its definition: naive DFT, formulas in double.
std::vector<double> reference_embedding(const std::vector<float>& x) {
  auto mel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
  auto inv = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
  // 32 bands need 34 edges, equally spaced on the mel scale from 80 to 7600 Hz. Band i rises from
  // edge i to i + 1 and falls to i + 2, so neighbouring bands overlap.
  std::vector<double> edges(34);
  for (int j = 0; j < 34; ++j) edges[j] = inv(mel(80) + j * (mel(7600) - mel(80)) / 33.0);
  auto weight = [&](int band, int bin) {
    // A bin is 16000 / 512 = 31.25 Hz wide.
    const double l = edges[band], c = edges[band + 1], r = edges[band + 2], f = bin * 31.25;
    if (l <= f && f <= c) return (f - l) / (c - l);
    if (c <= f && f <= r) return (r - f) / (r - c);
    return 0.0;
  };
  std::vector<std::vector<double>> frames;
  if (x.size() < 512) {
    std::vector<double> f(512, 0.0);
    for (size_t i = 0; i < x.size(); ++i) f[i] = x[i];
    frames.push_back(f);
  } else {
    // Frames of 512 samples start every 160 and must fit whole: 671 samples hold one frame, 672
    // hold two.
    for (size_t s = 0; s + 512 <= x.size(); s += 160) frames.emplace_back(x.begin() + s, x.begin() + s + 512);
  }
  std::vector<double> sum(32, 0), sq(32, 0);
  for (auto& f : frames) {
    std::vector<double> power(257);
    // The input is real, so bins 257 to 511 mirror the lower ones and can be left out.
    for (int k = 0; k <= 256; ++k) {
      std::complex<double> X = 0;
      for (int t = 0; t < 512; ++t) {
        // Dividing by 511 instead of 512 makes the window symmetric, with zero at both ends.
        const double w = 0.5 - 0.5 * std::cos(2 * kPi * t / 511.0);
        X += f[t] * w * std::polar(1.0, -2 * kPi * k * t / 512.0);
      }
      power[k] = std::norm(X);
    }
    std::vector<double> logs(32);
    for (int band = 0; band < 32; ++band) {
      double e = 0;
      for (int k = 0; k <= 256; ++k) e += power[k] * weight(band, k);
      // The small constant keeps the logarithm finite for a band without energy.
      logs[band] = std::log(e + 1e-10);
    }
    double mu = 0;
    for (double l : logs) mu += l / 32;
    for (int band = 0; band < 32; ++band) {
      // Subtracting the frame's mean over the bands takes out loudness: a gain adds the same
      // amount to every log band, as long as the energy is well above the floor.
      sum[band] += logs[band] - mu;
      sq[band] += (logs[band] - mu) * (logs[band] - mu);
    }
  }
  std::vector<double> out;
  const double n = static_cast<double>(frames.size());
  for (int band = 0; band < 32; ++band) {
    const double m = sum[band] / n;
    out.push_back(m);
    // Mean and deviation alternate, giving 64 values. The deviation comes from the mean square
    // minus the squared mean, which rounding can push just below zero, hence the max. A single
    // frame has deviation 0.
    out.push_back(std::sqrt(std::max(sq[band] / n - m * m, 0.0)));
  }
  double norm = 0;
  for (double v : out) norm += v * v;
  // An all-zero vector is left as it is, because dividing by its norm would give NaN.
  if (norm > 0) {
    for (double& v : out) v /= std::sqrt(norm);
  }
  return out;
}

std::vector<float> noise(size_t n, unsigned seed) {
  // A fixed seed gives the same samples on every run with the same standard library.
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, 0.1f);
  std::vector<float> out(n);
  for (auto& x : out) x = d(rng);
  return out;
}

TEST(LogMelEmbedder, MatchesTheReferenceComputation) {
  LogMelEmbedder emb;
  // Single precision loses digits where the spectrum is steep (a small spread over frames), hence
  // the looser bound for voices; a little noise keeps every band above the rounding floor.
  auto with_noise = [](std::vector<float> v, unsigned seed) {
    const auto n = noise(v.size(), seed);
    // The noise has a deviation of 0.1, so it is added at about 0.001.
    for (size_t i = 0; i < v.size(); ++i) v[i] += 0.01f * n[i];
    return v;
  };
  struct Case {
    const char* what;
    std::vector<float> samples;
    double tolerance;
  };
  // At 16 samples per ms, 42 ms are 672 samples. The last case has 932 samples: frames start at 0,
  // 160 and 320, and the remaining 100 samples are unused.
  std::vector<Case> cases = {
      {"low voice, 1 s", with_noise(test::speech(test::kLowVoice, 1000), 5), 2e-3},
      {"high voice, 672 samples (two frames)", with_noise(test::speech(test::kHighVoice, 42), 6), 2e-3},
      {"noise, 511 samples (one padded frame)", noise(511, 1), 2e-4},
      {"noise, 3 frames and a tail", noise(512 + 2 * 160 + 100, 2), 2e-4},
  };
  for (const auto& c : cases) {
    const auto got = emb.embed(c.samples);
    const auto want = reference_embedding(c.samples);
    // Stops the test here on a wrong length, since the loop below indexes 64 values.
    ASSERT_EQ(got.size(), 64u) << c.what;
    for (size_t i = 0; i < 64; ++i) EXPECT_NEAR(got[i], want[i], c.tolerance) << c.what << " at " << i;
  }
}

TEST(LogMelEmbedder, FramingAndEmptyInput) {
  LogMelEmbedder emb;
  const auto x = noise(2000, 3);
  auto first = [&](size_t n) { return emb.embed(std::span(x).first(n)); };
  EXPECT_EQ(first(512), first(671)) << "a tail shorter than a hop is not used";
  EXPECT_NE(first(671), first(672)) << "672 samples make a second frame";
  std::vector<float> padded(x.begin(), x.begin() + 511);
  padded.resize(512, 0.0f);
  EXPECT_EQ(first(511), emb.embed(padded)) << "fewer than 512 samples are one zero-padded frame";

  // Empty input is not treated as a padded frame of silence; its result has norm 0 and not 1.
  EXPECT_EQ(emb.embed({}), std::vector<float>(64, 0.0f)) << "no samples give 64 zeros";
  float norm = 0;
  for (float v : first(2000)) norm += v * v;
  EXPECT_NEAR(norm, 1.0f, 1e-5f);
}

TEST(LogMelEmbedder, BandEdgesWindowAndFilters) {
  const auto e = LogMelEmbedder::band_edges();
  const std::pair<size_t, float> listed[] = {{0, 80.0f},      {1, 137.945f},   {2, 200.194f}, {3, 267.067f},
                                             {31, 6491.785f}, {32, 7026.047f}, {33, 7600.0f}};
  for (auto [j, hz] : listed) EXPECT_NEAR(e[j], hz, 2e-3f) << "edge " << j;

  LogMelEmbedder emb;
  EXPECT_EQ(emb.window()[0], 0.0f);
  EXPECT_NEAR(emb.window()[511], 0.0f, 1e-6f) << "the window's divisor is 511";
  for (size_t i = 0; i < 32; ++i) {
    // Each triangle peaks near its centre edge and is zero outside its own edges.
    float peak = 0;
    for (size_t k = 0; k < 257; ++k) {
      const float f = static_cast<float>(k) * 31.25f, w = emb.filters()[i][k];
      if (f < e[i] || f > e[i + 2]) {
        EXPECT_EQ(w, 0.0f) << i << "," << k;
      }
      peak = std::max(peak, w);
    }
    // A bin lies within 15.6 Hz of every centre edge, and the narrowest slope, from 80 to 137.9
    // Hz, is 57.9 Hz wide, so the peak is at least about 1 - 15.6 / 57.9 = 0.73.
    EXPECT_GT(peak, 0.5f) << "band " << i;
  }
}

TEST(LogMelEmbedder, FftMatchesTheDefinition) {
  const auto x = noise(512, 4);
  std::vector<std::complex<float>> v(x.begin(), x.end());
  // Transforms v in place, so the expected values are computed from x, which stays untouched.
  fft_radix2(v);
  // Covers the constant term, the middle bin 256 with its neighbour, and 511, the mirror of bin 1.
  for (int k : {0, 1, 17, 100, 255, 256, 511}) {
    std::complex<double> want = 0;
    for (int t = 0; t < 512; ++t) want += static_cast<double>(x[t]) * std::polar(1.0, -2 * kPi * k * t / 512.0);
    EXPECT_NEAR(v[k].real(), want.real(), 1e-3) << k;
    EXPECT_NEAR(v[k].imag(), want.imag(), 1e-3) << k;
  }
}

TEST(LogMelEmbedder, TellsTheTestVoicesApart) {
  LogMelEmbedder emb;
  // A plain dot product is the cosine here because the embeddings have unit length.
  auto cos = [](const std::vector<float>& a, const std::vector<float>& b) {
    float d = 0;
    for (size_t i = 0; i < a.size(); ++i) d += a[i] * b[i];
    return d;
  };
  const auto a1 = emb.embed(test::speech(test::kLowVoice, 1500, 1));
  const auto a2 = emb.embed(test::speech(test::kLowVoice, 1200, 2));
  const auto b1 = emb.embed(test::speech(test::kHighVoice, 1500, 3));
  EXPECT_GT(cos(a1, a2), 0.9f);
  EXPECT_LT(cos(a1, b1), 0.4f);
}

}  // namespace
}  // namespace orvelle::diarize
