#include "aec/echo_canceller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/diag.h"
#include "resample/dot.h"

namespace orvelle::aec {
namespace {

constexpr size_t kHistory = kTaps;  // reference samples before the chunk's first sample
constexpr uint64_t kMaxLag = kRingSamples - kHistory - 1;

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : kNoTime;
  return r;
}

int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<int64_t>::max() : kNoTime;
  return r;
}

// x rounded half away from zero, held in the unsigned 64-bit range (x >= 0).
uint64_t round_to_u64(double x) {
  const double r = std::round(x);
  if (r >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

}  // namespace

int64_t samples_to_ns(size_t n) {
  const double ns = static_cast<double>(n) * static_cast<double>(kSampleNs);
  if (std::isnan(ns)) return 0;
  if (ns >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(ns);
}

EchoCanceller::EchoCanceller(std::shared_ptr<const Rings> rings, bool enabled)
    : rings_(std::move(rings)), enabled_(enabled) {}

std::vector<float> EchoCanceller::taps() const { return {rtaps_.rbegin(), rtaps_.rend()}; }

std::vector<float> EchoCanceller::process(std::span<const float> samples, int64_t t_ns) {
  if (!enabled_ || samples.empty()) return {samples.begin(), samples.end()};
  queue_.push_back({sat_add(t_ns, samples_to_ns(samples.size())), {samples.begin(), samples.end()}});
  const int64_t ref_end = rings_->reference.end_ns();
  const int64_t newest_end = queue_.back().end_ns;

  std::vector<float> out;
  while (!queue_.empty()) {
    bool covered = false;
    if (ref_end != kNoTime) {
      const int64_t ahead = sat_sub(queue_.front().end_ns, ref_end);
      if (ahead <= 0) {
        covered = true;
      } else if (ahead <= kMaxWaitNs && sat_sub(newest_end, ref_end) <= kMaxWaitNs) {
        break;  // the reference should catch up soon
      }
    }
    Chunk chunk = std::move(queue_.front());
    queue_.pop_front();
    if (covered) cancel(chunk.samples, chunk.end_ns);
    out.insert(out.end(), chunk.samples.begin(), chunk.samples.end());
  }
  return out;
}

void EchoCanceller::cancel(std::vector<float>& d, int64_t end_ns) {
  const size_t len = d.size();
  const int64_t dur = samples_to_ns(len);
  uint64_t lag = 0;
  const bool aligned = rings_->reference.locked([&](const Ring::View& ref) {
    // Distance in samples from the chunk's first sample to the end of the reference.
    const double x = (static_cast<double>(ref.end_ns()) + static_cast<double>(dur) - static_cast<double>(end_ns)) /
                     static_cast<double>(kSampleNs);
    if (!(x >= 0.0)) return false;
    lag = round_to_u64(x);
    if (lag > kMaxLag) return false;
    const size_t need = static_cast<size_t>(lag) + kHistory + 1;
    scratch_.resize(need, 0.0f);
    return ref.copy_newest(need, scratch_.data());
  });
  if (!aligned) return;

  // scratch_[kHistory + i] is the reference at microphone sample i; the filter covers
  // scratch_[i + 1 .. i + kHistory].
  const size_t m = static_cast<size_t>(std::min<uint64_t>(lag + 1, len));
  constexpr float inv_taps = 1.0f / static_cast<float>(kTaps);
  float mic_sum = 0.0f, residual_sum = 0.0f;
  // The reference power over the filter's window slides along with the window (kept in 64 bits);
  // the estimate of sample i + 1 is summed in the same pass that adapts the filter on sample i.
  float y = 0.0f, energy0 = 0.0f;
  dsp::dot_and_energy(rtaps_.data(), scratch_.data() + 1, kTaps, &y, &energy0);
  double energy = energy0;
  for (size_t i = 0; i < m; ++i) {
    const float* x = scratch_.data() + i + 1;
    const float p = 1e-6f + static_cast<float>(energy);
    const float di = d[i];
    const float e = di - y;
    const bool adapt = p * inv_taps > 1e-6f && di * di < 4.0f * p * inv_taps;
    const bool more = i + 1 < m;
    if (adapt && more) {
      y = dsp::scale_add_dot(rtaps_.data(), 0.999999f, 0.12f * e / p, x, x + 1, kTaps);
    } else if (adapt) {
      dsp::scale_add(rtaps_.data(), 0.999999f, 0.12f * e / p, x, kTaps);
    } else if (more) {
      y = dsp::dot(rtaps_.data(), x + 1, kTaps);
    }
    if (more) {
      const double gone = x[0], added = x[kTaps];
      energy = std::max(0.0, energy + added * added - gone * gone);
    }
    d[i] = e;
    mic_sum += di * di;
    residual_sum += e * e;
  }
  mic_power_ = 0.95f * mic_power_ + 0.05f * mic_sum;
  residual_power_ = 0.95f * residual_power_ + 0.05f * residual_sum;

  ++chunk_count_;
  if (chunk_count_ % 120 == 0 && mic_power_ > 1e-6f && residual_power_ > 1e-12f) {
    const float erle = 10.0f * std::log10(mic_power_ / residual_power_);
    char line[96];
    std::snprintf(line, sizeof line, "[aec] ERLE=%.1f dB lag=%llu lproc=%zu", static_cast<double>(erle),
                  static_cast<unsigned long long>(lag), m);
    diag(line);
  }
}

}  // namespace orvelle::aec
