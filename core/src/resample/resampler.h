// Conversion of one channel from the device's rate to 16 kHz.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/error.h"
#include "resample/sinc_converter.h"

namespace orvelle::resample {

inline constexpr uint32_t kTargetRate = 16000;

// Pass-through at exactly 16 kHz; otherwise a SincConverter fed in pieces of 1024 device frames
// with the samples not yet converted kept pending. Touched by one thread at a time.
class Resampler16k {
 public:
  // Fails with "resampler: " and the converter's description.
  static Result<Resampler16k> create(uint32_t device_rate);

  // Appends the 16 kHz samples that `in` completes to `out`. A converter failure returns
  // "resample: " and its description.
  Status process(std::span<const float> in, std::vector<float>& out);

  bool passthrough() const { return converter_ == nullptr; }
  size_t pending() const { return pending_.size(); }

 private:
  std::unique_ptr<SincConverter> converter_;
  std::vector<float> pending_;
};

}  // namespace orvelle::resample
