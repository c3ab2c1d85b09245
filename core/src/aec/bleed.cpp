#include "aec/bleed.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "resample/dot.h"

namespace orvelle::aec {
namespace {

constexpr size_t kMicSamples = 1024;  // 64 ms
constexpr size_t kRefSamples = 5824;  // 364 ms
constexpr size_t kDecim = 4;          // 16 kHz to 4 kHz
constexpr size_t kWindow = kMicSamples / kDecim;
constexpr size_t kRefValues = kRefSamples / kDecim;
constexpr size_t kOffsets = kRefValues - kWindow + 1;  // 1,201

void decimate(const float* in, size_t n_out, float* out) {
  for (size_t i = 0; i < n_out; ++i) {
    const float* g = in + kDecim * i;
    out[i] = (((g[0] + g[1]) + g[2]) + g[3]) * 0.25f;
  }
}

}  // namespace

float bleed_correlation(const Rings& rings) {
  std::array<float, kMicSamples> mic_raw;
  if (!rings.mic.copy_newest(kMicSamples, mic_raw.data())) return 0.0f;
  std::array<float, kRefSamples> ref_raw;
  if (!rings.reference.copy_newest(kRefSamples, ref_raw.data())) return 0.0f;

  std::array<float, kWindow> a;
  std::array<float, kRefValues> b;
  decimate(mic_raw.data(), kWindow, a.data());
  decimate(ref_raw.data(), kRefValues, b.data());

  constexpr float inv_n = 1.0f / static_cast<float>(kWindow);
  const float ma = dsp::sum(a.data(), kWindow) * inv_n;
  std::array<float, kWindow> da;
  for (size_t k = 0; k < kWindow; ++k) da[k] = a[k] - ma;
  float sa = 0.0f;
  {
    float unused = 0.0f;
    dsp::dot_and_energy(da.data(), da.data(), kWindow, &unused, &sa);
  }
  if (sa <= 1e-12f) return 0.0f;
  const float root_sa = std::sqrt(sa);
  const double sum_da = dsp::sum(da.data(), kWindow);  // zero up to rounding

  // The mean and power of each reference window slide along in 64-bit sums; only the cross term
  // is summed anew for each window.
  double s1 = 0.0, s2 = 0.0;
  for (size_t k = 0; k < kWindow; ++k) {
    s1 += b[k];
    s2 += static_cast<double>(b[k]) * b[k];
  }
  float best = 0.0f;
  for (size_t c = 0; c < kOffsets; ++c) {
    if (c > 0) {
      const double in = b[c + kWindow - 1], out = b[c - 1];
      s1 += in - out;
      s2 += in * in - out * out;
    }
    const double mv = s1 / static_cast<double>(kWindow);
    const double sv = std::max(0.0, s2 - s1 * mv);
    // The sum of da[k] * (v[k] - mv), as the sum of da[k] * v[k] less mv times the sum of da.
    const auto num = static_cast<float>(dsp::dot(da.data(), b.data() + c, kWindow) - mv * sum_da);
    const float r = sv <= 1e-12 ? 0.0f : num / (root_sa * static_cast<float>(std::sqrt(sv)));
    best = std::max(r, best);
  }
  return best;
}

}  // namespace orvelle::aec
