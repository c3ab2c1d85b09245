/*
 * Turns a stretch of samples into one fixed-length voice vector by plain signal processing.
 * embed() cuts overlapping frames and passes each to accumulate(), which windows it, takes its
 * spectrum and adds band statistics to running sums; embed() then reduces the sums to a mean and a
 * deviation per band. The constructor builds the window and filters that each frame reuses, while
 * the FFT keeps its factor table per thread.
 */
#include "diarize/logmel_embedder.h"

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "common/vector_math.h"

namespace orvelle::diarize {
namespace {

float mel(float f) { return 2595.0f * std::log10(1.0f + f / 700.0f); }

}  // namespace

namespace {

// The twiddles of every stage of an n-point transform, stage after stage (the stage of length
// `len` starts at len/2 - 1), each made by stepping from 1 as a butterfly loop would. Made once
// per thread and size.
const std::vector<std::complex<float>>& twiddles(size_t n) {
  // Being per thread, the table needs no lock, but a call with another size rebuilds it in place
  // and invalidates pointers into it. For n = 8 the stages add 1, 2 and 4 factors, at offsets 0, 1
  // and 3.
  thread_local size_t made_for = 0;
  thread_local std::vector<std::complex<float>> table;
  if (made_for == n) return table;
  table.clear();
  table.reserve(n);
  for (size_t len = 2; len <= n; len <<= 1) {
    const float angle = -2.0f * std::numbers::pi_v<float> / static_cast<float>(len);
    const std::complex<float> step(std::cos(angle), std::sin(angle));
    std::complex<float> w(1.0f, 0.0f);
    for (size_t k = 0; k < len / 2; ++k) {
      table.push_back(w);
      w *= step;
    }
  }
  made_for = n;
  return table;
}

}  // namespace

void fft_radix2(std::vector<std::complex<float>>& x) {
  const size_t n = x.size();
  // Reorders the input by bit-reversed index, j counting up from the top bit, so that the stages
  // below can work in place. For n = 8, i = 1 pairs with j = 4 and i = 3 with j = 6; the i < j
  // test keeps a pair from being swapped back.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  const std::complex<float>* w = twiddles(n).data();
  for (size_t len = 2; len <= n; len <<= 1) {
    const size_t half = len / 2;
    const std::complex<float>* stage = w + half - 1;
    for (size_t start = 0; start < n; start += len) {
      std::complex<float>* lo = x.data() + start;
      std::complex<float>* hi = lo + half;
      for (size_t k = 0; k < half; ++k) {
        const float br = hi[k].real() * stage[k].real() - hi[k].imag() * stage[k].imag();
        const float bi = hi[k].real() * stage[k].imag() + hi[k].imag() * stage[k].real();
        const float ar = lo[k].real(), ai = lo[k].imag();
        lo[k] = {ar + br, ai + bi};
        hi[k] = {ar - br, ai - bi};
      }
    }
  }
}

std::array<float, LogMelEmbedder::kBands + 2> LogMelEmbedder::band_edges() {
  std::array<float, kBands + 2> edges{};
  const float lo = mel(80.0f), hi = mel(7600.0f);
  for (size_t j = 0; j < edges.size(); ++j) {
    const float m = lo + static_cast<float>(j) * (hi - lo) / static_cast<float>(kBands + 1);
    edges[j] = 700.0f * (std::pow(10.0f, m / 2595.0f) - 1.0f);
  }
  return edges;
}

LogMelEmbedder::LogMelEmbedder() : window_(kFrameLen), filters_(kBands) {
  for (size_t n = 0; n < kFrameLen; ++n) {
    window_[n] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(n) / 511.0f);
  }
  const auto e = band_edges();
  for (size_t i = 0; i < kBands; ++i) {
    // Filter i rises from edge i to 1 at edge i + 1 and falls to 0 at edge i + 2, so neighbours
    // overlap. Bins lie 31.25 Hz apart, which presumes 16 kHz input: bin 3, at 93.75 Hz, weighs
    // about 0.24 in the first filter, which peaks near 138 Hz.
    const float l = e[i], c = e[i + 1], r = e[i + 2];
    for (size_t k = 0; k < kBins; ++k) {
      const float f = static_cast<float>(k) * 16000.0f / static_cast<float>(kFrameLen);
      float w = 0;
      if (l <= f && f <= c) {
        w = (f - l) / (c - l);
      } else if (c <= f && f <= r) {
        w = (r - f) / (r - c);
      }
      filters_[i][k] = w;
    }
  }
}

void LogMelEmbedder::accumulate(std::span<const float> frame, std::vector<std::complex<float>>& scratch,
                                std::array<float, kBands>& sums, std::array<float, kBands>& square_sums) const {
  scratch.resize(frame_len_);
  for (size_t t = 0; t < frame_len_; ++t) scratch[t] = {frame[t] * window_[t], 0.0f};
  fft_radix2(scratch);
  std::array<float, kBins> power;
  for (size_t k = 0; k < kBins; ++k)
    power[k] = scratch[k].real() * scratch[k].real() + scratch[k].imag() * scratch[k].imag();
  std::array<float, kBands> logs;
  float total = 0;
  for (size_t i = 0; i < bands_; ++i) {
    float energy = 0;
    for (size_t k = 0; k < kBins; ++k) energy += power[k] * filters_[i][k];
    // The small addend keeps the log of a silent band finite, at about -23.
    logs[i] = std::log(energy + 1e-10f);
    total += logs[i];
  }
  // Centring on the frame's mean takes out loudness: doubling the amplitude adds about 1.39 (ln 4)
  // to each log and to the mean alike, as long as the floor is negligible.
  const float mean = total / static_cast<float>(bands_);
  for (size_t i = 0; i < bands_; ++i) {
    const float d = logs[i] - mean;
    sums[i] += d;
    square_sums[i] += d * d;
  }
}

std::vector<float> LogMelEmbedder::embed(std::span<const float> samples) {
  // A padded frame of zeros centres to rounding noise, not to zero: no samples are no voice.
  if (samples.empty()) return std::vector<float>(2 * bands_, 0.0f);
  std::array<float, kBands> sums{}, square_sums{};
  std::vector<std::complex<float>> scratch(frame_len_);
  size_t frames = 0;
  if (samples.size() < frame_len_) {
    std::vector<float> padded(frame_len_, 0.0f);
    std::copy(samples.begin(), samples.end(), padded.begin());
    accumulate(padded, scratch, sums, square_sums);
    frames = 1;
  } else {
    // Only whole frames count: 1000 samples give starts 0, 160, 320 and 480, and the last 8
    // samples go unread.
    for (size_t start = 0; start + frame_len_ <= samples.size(); start += hop_) {
      accumulate(samples.subspan(start, frame_len_), scratch, sums, square_sums);
      ++frames;
    }
  }
  std::vector<float> out(2 * bands_);
  const float count = static_cast<float>(frames);
  for (size_t i = 0; i < bands_; ++i) {
    const float mean = sums[i] / count;
    const float var = square_sums[i] / count - mean * mean;
    out[2 * i] = mean;
    // Rounding can leave the variance slightly negative, and its root would be NaN.
    out[2 * i + 1] = std::sqrt(std::max(var, 0.0f));
  }
  unit_scale(out);
  return out;
}

}  // namespace orvelle::diarize
