#include "resample/sinc_converter.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "resample/dot.h"

namespace orvelle::resample {
namespace {

constexpr double kMaxRatio = 64.0;
// Distance in bins (1 / kSincLen cycles per sample) from the cutoff to the first frequency that
// the squared Blackman-Harris window keeps 100 dB down.
constexpr double kTransitionBins = 6.0;

double blackman_harris(double u) {
  constexpr double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
  const double w = 2.0 * std::numbers::pi * u;
  return a0 - a1 * std::cos(w) + a2 * std::cos(2.0 * w) - a3 * std::cos(3.0 * w);
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

}  // namespace

double SincConverter::auto_cutoff() { return 1.0 - 2.0 * kTransitionBins / static_cast<double>(kSincLen); }

Result<std::unique_ptr<SincConverter>> SincConverter::create(uint32_t in_rate, uint32_t out_rate) {
  if (in_rate == 0 || out_rate == 0) {
    return Error("sample rate of 0 Hz cannot be converted");
  }
  const double ratio = static_cast<double>(out_rate) / static_cast<double>(in_rate);
  if (ratio > kMaxRatio || ratio < 1.0 / kMaxRatio) {
    return Error("ratio " + std::to_string(out_rate) + "/" + std::to_string(in_rate) +
                 " is outside the supported range (1/64 to 64)");
  }
  return std::unique_ptr<SincConverter>(new SincConverter(in_rate, out_rate));
}

SincConverter::SincConverter(uint32_t in_rate, uint32_t out_rate)
    : in_rate_(in_rate), out_rate_(out_rate), cutoff_(auto_cutoff()) {
  constexpr size_t n = kSincLen;
  const double ratio = static_cast<double>(out_rate) / static_cast<double>(in_rate);
  // Cutoff in cycles per input sample times two: relative to the input's Nyquist frequency.
  const double fc = cutoff_ * std::min(1.0, ratio);
  const size_t rows = kOversampling + 3;
  table_.assign(rows * n, 0.0f);
  std::vector<double> row(n);
  for (size_t r = 0; r < rows; ++r) {
    const double phase = (static_cast<double>(r) - 1.0) / kOversampling;
    double sum = 0.0;
    for (size_t k = 0; k < n; ++k) {
      // Distance from the output position to tap k, in input samples.
      const double tau = static_cast<double>(n / 2) - 1.0 - static_cast<double>(k) + phase;
      const double u = (tau + static_cast<double>(n / 2)) / static_cast<double>(n);
      double w = 0.0;
      if (u > 0.0 && u < 1.0) {
        w = blackman_harris(u);
        w *= w;
      }
      row[k] = fc * sinc(fc * tau) * w;
      sum += row[k];
    }
    // Unity gain at DC for every phase.
    for (size_t k = 0; k < n; ++k) table_[r * n + k] = static_cast<float>(row[k] / sum);
  }
  buf_.assign(n + kChunkFrames, 0.0f);
  pos_ = static_cast<int64_t>(n) * out_rate_;
}

void SincConverter::process_chunk(const float* in, std::vector<float>& out) {
  constexpr int64_t half = kSincLen / 2;
  std::copy(in, in + kChunkFrames, buf_.begin() + kSincLen);
  const int64_t last = static_cast<int64_t>(buf_.size()) - 1;
  const int64_t out_rate = out_rate_;
  while (true) {
    const int64_t i0 = pos_ / out_rate;
    if (i0 + half > last) break;
    const int64_t rem = pos_ % out_rate;
    const double ph = static_cast<double>(rem) * kOversampling / static_cast<double>(out_rate);
    const auto q0 = static_cast<int64_t>(ph);
    const float mu = static_cast<float>(ph - static_cast<double>(q0));
    const float* x = buf_.data() + (i0 - half + 1);
    if (mu == 0.0f) {
      // On a tabulated phase (every output of an integer ratio such as 48 kHz): one row.
      out.push_back(dsp::dot(table_.data() + static_cast<size_t>(q0 + 1) * kSincLen, x, kSincLen));
    } else {
      const float* rows[4];
      for (int r = 0; r < 4; ++r) rows[r] = table_.data() + static_cast<size_t>(q0 + r) * kSincLen;
      float acc[4];
      dsp::dot4(rows, x, kSincLen, acc);
      // 4-point Lagrange weights for the phases q0 - 1, q0, q0 + 1 and q0 + 2.
      const float wm1 = -mu * (mu - 1.0f) * (mu - 2.0f) * (1.0f / 6.0f);
      const float w0 = (mu + 1.0f) * (mu - 1.0f) * (mu - 2.0f) * 0.5f;
      const float w1 = -(mu + 1.0f) * mu * (mu - 2.0f) * 0.5f;
      const float w2 = (mu + 1.0f) * mu * (mu - 1.0f) * (1.0f / 6.0f);
      out.push_back(wm1 * acc[0] + w0 * acc[1] + w1 * acc[2] + w2 * acc[3]);
    }
    pos_ += in_rate_;
  }
  // Keep the newest kSincLen samples as history; positions move back by one piece.
  std::copy(buf_.end() - kSincLen, buf_.end(), buf_.begin());
  pos_ -= static_cast<int64_t>(kChunkFrames) * out_rate;
}

}  // namespace orvelle::resample
