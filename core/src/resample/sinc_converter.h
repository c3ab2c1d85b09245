// A band-limited sinc sample-rate converter for one channel, converting fixed pieces of input.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/error.h"

namespace orvelle::resample {

// Windowed-sinc interpolation: a filter of kSincLen input samples under a squared Blackman-Harris
// window, tabulated at kOversampling points per input sample, with cubic (4-point Lagrange)
// interpolation between the tabulated points. The cutoff is the automatic one for that length and
// window, relative to the Nyquist frequency of the lower of the two rates. Output sample m stands
// for input time m * in_rate / out_rate exactly (no added delay); the last kSincLen / 2 input
// samples of each piece wait for the next piece. Touched by one thread at a time.
class SincConverter {
 public:
  static constexpr size_t kChunkFrames = 1024;
  static constexpr size_t kSincLen = 256;
  static constexpr size_t kOversampling = 128;

  // Fails for rates of 0 and for ratios beyond 64 either way.
  static Result<std::unique_ptr<SincConverter>> create(uint32_t in_rate, uint32_t out_rate);

  // The automatic cutoff: the filter is 100 dB down at the Nyquist frequency of its own rate.
  static double auto_cutoff();

  // Converts exactly kChunkFrames input samples, appending the output.
  void process_chunk(const float* in, std::vector<float>& out);

  double cutoff() const { return cutoff_; }

 private:
  SincConverter(uint32_t in_rate, uint32_t out_rate);

  uint32_t in_rate_;
  uint32_t out_rate_;
  double cutoff_;
  // (kOversampling + 3) rows of kSincLen taps; row r holds the filter at phase (r - 1) / kOversampling.
  std::vector<float> table_;
  // kSincLen samples of history, then the piece being converted.
  std::vector<float> buf_;
  // Position of the next output sample in buf_, in units of 1 / out_rate input samples.
  int64_t pos_ = 0;
};

}  // namespace orvelle::resample
