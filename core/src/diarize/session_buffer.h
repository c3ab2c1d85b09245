// A diarizer thread's copy of the session audio: 16-bit samples from the first sample the thread
// received, capped at two hours. Kept in fixed blocks so that growing never copies the audio or
// holds two copies at once. Owned by its thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orvelle::diarize {

class SessionBuffer {
 public:
  static constexpr uint64_t kMaxSamples = 115'200'000;  // 2 h at 16 kHz
  static constexpr uint64_t kBlockSamples = 960'000;    // 1 min

  explicit SessionBuffer(uint64_t max_samples = kMaxSamples) : max_(max_samples) {}

  // Appends what fits below the cap: each value clamped to [-1, 1], times 32767, truncated.
  void append(std::span<const float> samples);
  uint64_t size() const { return size_; }
  // Samples [begin, end) as floats (value / 32768); the range must lie within size().
  std::vector<float> floats(uint64_t begin, uint64_t end) const;
  void clear();

  // Sample index of a time on the diarizer's clock: max(ms, 0) × 16.
  static uint64_t index_of_ms(int64_t ms) { return ms <= 0 ? 0 : static_cast<uint64_t>(ms) * 16; }

 private:
  uint64_t max_;
  uint64_t size_ = 0;
  std::vector<std::unique_ptr<int16_t[]>> blocks_;
};

}  // namespace orvelle::diarize
