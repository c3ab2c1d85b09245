/*
 * Builds repeatable audio from seeds and measures level and CPU time. Each generator owns its
 * random engine, so equal arguments give equal samples within one build and calls do not affect
 * each other. Speech is a pulse or noise source sent through three parallel resonators, shaped by
 * an envelope and scaled at the end with rms(). An echo is made by passing such a signal and a
 * room response to convolve().
 */
#include "signals.h"

#include <time.h>

#include <cmath>
#include <numbers>
#include <random>

namespace orvelle::bench {
namespace {

// A two-pole resonator.
struct Resonator {
  double a1 = 0, a2 = 0, g = 0, y1 = 0, y2 = 0;
  // Replaces the coefficients but keeps y1 and y2, so the ringing carries over into the next
  // segment. A positive bandwidth keeps r below 1 and the filter stable: 80 Hz at 48 kHz gives r
  // of about 0.9948.
  void set(double freq, double bw, double rate) {
    const double r = std::exp(-std::numbers::pi * bw / rate);
    a1 = 2 * r * std::cos(2 * std::numbers::pi * freq / rate);
    a2 = -r * r;
    g = 1 - r;
  }
  double step(double x) {
    const double y = g * x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

}  // namespace

std::vector<float> speech_like(size_t n, uint32_t rate, uint32_t seed) {
  static const double vowels[][3] = {{730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480},
                                     {300, 870, 2240},  {660, 1720, 2410}, {440, 1020, 2240}};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> g(0, 1);
  std::vector<float> out(n);
  Resonator f[3];
  double phase = 0, f0 = 140, env = 0;
  size_t seg_left = 0;
  bool voiced = true, pause = false;
  size_t seg_len = 1;
  for (size_t i = 0; i < n; ++i) {
    if (seg_left == 0) {
      const double r = u(rng);
      // One draw decides the kind of segment: 15 % pauses, 65 % voiced, 20 % unvoiced. Each lasts
      // 80 to 280 ms.
      pause = r < 0.15;
      voiced = !pause && r < 0.8;
      seg_len = static_cast<size_t>((0.08 + 0.2 * u(rng)) * rate);
      seg_left = seg_len;
      const auto& v = vowels[static_cast<size_t>(u(rng) * 6) % 6];
      for (int k = 0; k < 3; ++k) f[k].set(v[k], 80 + 40 * k, rate);
      f0 = 100 + 120 * u(rng);
    }
    const double pos = 1.0 - static_cast<double>(seg_left) / static_cast<double>(seg_len);
    const double target = pause ? 0.0 : std::sin(std::numbers::pi * pos);
    // Follows the half-sine target with a lag of about 500 samples, whatever the rate, so the
    // level does not jump where segments meet.
    env += 0.002 * (target - env);
    double src;
    if (voiced) {
      f0 *= 1.0 + 0.00002 * g(rng);
      phase += f0 / rate;
      if (phase >= 1) phase -= 1;
      // The pulse is on for a tenth of the period. Subtracting 0.1 removes its mean: 0.1 * 0.9 -
      // 0.9 * 0.1 = 0.
      src = (phase < 0.1 ? 1.0 : 0.0) - 0.1 + 0.02 * g(rng);
    } else {
      src = 0.3 * g(rng);
    }
    double y = 0;
    for (auto& r : f) y += r.step(src);
    out[i] = static_cast<float>(env * y * (voiced ? 2.5 : 1.2));
    --seg_left;
  }
  const double level = rms(out.data(), out.size());
  if (level > 0) {
    for (auto& x : out) x = static_cast<float>(x * 0.1 / level);
  }
  return out;
}

std::vector<float> room_response(uint32_t rate, double ms, uint32_t seed) {
  const auto len = static_cast<size_t>(ms * rate / 1000.0);
  std::vector<float> h(len, 0.0f);
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0, 1);
  // At 48 kHz this is index 120, so `ms` has to be more than 2.5 for it to lie inside the
  // response.
  const auto direct = static_cast<size_t>(0.0025 * rate);
  h[direct] = 0.4f;
  const double decay = std::log(1000.0) / static_cast<double>(len);  // -60 dB at the end
  for (size_t i = direct + 1; i < len; ++i) {
    h[i] = static_cast<float>(0.03 * g(rng) * std::exp(-decay * static_cast<double>(i - direct)));
  }
  return h;
}

std::vector<float> convolve(const std::vector<float>& x, const std::vector<float>& h) {
  std::vector<float> y(x.size(), 0.0f);
  for (size_t i = 0; i < x.size(); ++i) {
    double s = 0;
    // Stops at the first input sample, as i - k is unsigned and would wrap below zero. The cost is
    // the product of both lengths.
    const size_t kmax = std::min(h.size(), i + 1);
    for (size_t k = 0; k < kmax; ++k) s += static_cast<double>(h[k]) * x[i - k];
    y[i] = static_cast<float>(s);
  }
  return y;
}

// The RMS is met only approximately, as the samples are not rescaled afterwards.
std::vector<float> noise(size_t n, double rms_value, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0, rms_value);
  std::vector<float> v(n);
  for (auto& x : v) x = static_cast<float>(g(rng));
  return v;
}

double rms(const float* x, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return n ? std::sqrt(s / static_cast<double>(n)) : 0.0;
}

// The clock advances only while the calling thread runs, so both readings of a difference must
// come from the same thread.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

}  // namespace orvelle::bench
