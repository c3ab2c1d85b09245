// Synthetic test signals of the audio benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvelle::bench {

// Speech-like audio: voiced syllables (a glottal pulse train with a drifting pitch through moving
// formant resonances) and unvoiced bursts, with pauses; RMS 0.1.
std::vector<float> speech_like(size_t n, uint32_t rate, uint32_t seed);

// A room impulse response of `ms` milliseconds: a direct path after 2.5 ms, then reflections that
// decay by 60 dB over the length.
std::vector<float> room_response(uint32_t rate, double ms, uint32_t seed);

// x convolved with h, cut to the length of x.
std::vector<float> convolve(const std::vector<float>& x, const std::vector<float>& h);

// Gaussian noise with the given RMS.
std::vector<float> noise(size_t n, double rms, uint32_t seed);

double rms(const float* x, size_t n);

// Thread CPU time in seconds.
double thread_cpu_seconds();

}  // namespace orvelle::bench
