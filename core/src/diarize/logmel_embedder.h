// The placeholder speaker embedder: statistics of log mel band energies. Used only while the
// speaker model cannot be loaded; its 64-value vectors never match the model's.
#pragma once

#include <array>
#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "diarize/diarizer_embedder.h"

namespace orvelle::diarize {

class LogMelEmbedder : public SpeakerEmbedder {
 public:
  static constexpr size_t kFrameLen = 512;
  static constexpr size_t kHop = 160;
  static constexpr size_t kBands = 32;
  static constexpr size_t kBins = kFrameLen / 2 + 1;  // 257
  static constexpr size_t kDim = 2 * kBands;

  LogMelEmbedder();

  // 64 values: mean and standard deviation of each band's frame-centred log energy,
  // interleaved, scaled to unit length. No samples give 64 zeros; never empty.
  std::vector<float> embed(std::span<const float> samples) override;

  // One frame's step: windows `frame` (kFrameLen samples) into `scratch`, transforms it and adds
  // each band's centred log energy to `sums` and its square to `square_sums`.
  void accumulate(std::span<const float> frame, std::vector<std::complex<float>>& scratch,
                  std::array<float, kBands>& sums, std::array<float, kBands>& square_sums) const;

  const std::vector<float>& window() const { return window_; }
  const std::vector<std::array<float, kBins>>& filters() const { return filters_; }
  // The 34 band edges in Hz, 80 to 7600, equally spaced on the mel scale.
  static std::array<float, kBands + 2> band_edges();

 private:
  std::vector<float> window_;                      // kFrameLen
  std::vector<std::array<float, kBins>> filters_;  // kBands rows
  size_t frame_len_ = kFrameLen;
  size_t hop_ = kHop;
  size_t bands_ = kBands;
};

// The placeholder as make_embedder() hands it out when the speaker model is missing.
class StandInEmbedder final : public LogMelEmbedder {
 public:
  explicit StandInEmbedder(std::string missing_model) : missing_model_(std::move(missing_model)) {}
  std::optional<std::string> missing_model() const override { return missing_model_; }

 private:
  std::string missing_model_;
};

// In-place radix-2 FFT (forward, e^-2πikt/n); the size must be a power of two.
void fft_radix2(std::vector<std::complex<float>>& x);

}  // namespace orvelle::diarize
