// Generated test audio: synthetic "voices" (harmonic signals under a formant envelope, with a
// slow vibrato and a syllable-rate tremolo) and silences, 16 kHz mono. Deterministic.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace orvelle::test {

struct Voice {
  double f0_hz;       // pitch
  double formant_hz;  // centre of the spectral envelope
  double width_hz;    // its width
};

inline constexpr Voice kLowVoice{120.0, 600.0, 500.0};
inline constexpr Voice kHighVoice{210.0, 2600.0, 900.0};

inline constexpr int kRate = 16000;

// `ms` of the voice; `take` varies the phases so that two takes are different signals.
inline std::vector<float> speech(const Voice& v, int ms, int take = 0, double level = 0.2) {
  const int n = ms * kRate / 1000;
  std::vector<float> out(n);
  std::vector<double> phase(64, 0.0);
  const double two_pi = 2 * std::numbers::pi;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f = v.f0_hz * (1.0 + 0.02 * std::sin(two_pi * 5.0 * t + take));
    double x = 0;
    for (int h = 1; h < 64 && f * h < 7600; ++h) {
      phase[h] += two_pi * f * h / kRate;
      const double g = std::exp(-std::pow((f * h - v.formant_hz) / v.width_hz, 2));
      x += g * std::sin(phase[h] + 0.7 * h * take);
    }
    const double tremolo = 0.75 + 0.25 * std::sin(two_pi * 4.0 * t + take);
    out[i] = static_cast<float>(level * tremolo * x);
  }
  return out;
}

inline std::vector<float> silence(int ms) { return std::vector<float>(ms * kRate / 1000, 0.0f); }

inline void append(std::vector<float>& to, const std::vector<float>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace orvelle::test
