// The microphone's echo canceller: NLMS with the system audio as reference, lined up by the
// capture time stamps of both channels.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "aec/ring.h"

namespace orvelle::aec {

inline constexpr size_t kTaps = 2048;
// A chunk ending at most this far after the reference's end waits for the reference.
inline constexpr int64_t kMaxWaitNs = 250'000'000;

// One per microphone stream, used by that stream's thread only. Reads the reference ring under its
// lock for the copy only; filtering runs without any lock.
class EchoCanceller {
 public:
  EchoCanceller(std::shared_ptr<const Rings> rings, bool enabled);

  // Queues the chunk (capture time t_ns of its first sample) and returns the samples that may
  // pass now, in capture order: possibly none, possibly those of several chunks. A chunk the
  // reference has covered is cancelled. A chunk ending more than 250 ms after the reference
  // passes unchanged, and so does a waiting chunk once the newest microphone audio is more than
  // 250 ms past the reference (the system audio has stopped or stalled): the microphone never
  // waits longer than that for a reference that does not come.
  std::vector<float> process(std::span<const float> samples, int64_t t_ns);

  size_t queued_chunks() const { return queue_.size(); }
  // The filter, taps[j] weighting the reference sample j samples back.
  std::vector<float> taps() const;
  uint32_t cancelled_chunks() const { return chunk_count_; }

 private:
  struct Chunk {
    int64_t end_ns;
    std::vector<float> samples;
  };
  void cancel(std::vector<float>& d, int64_t end_ns);

  std::shared_ptr<const Rings> rings_;
  bool enabled_;
  // Held reversed (rtaps_[k] = taps[kTaps - 1 - k]) so that the filter runs over the aligned
  // reference in memory order.
  alignas(64) std::array<float, kTaps> rtaps_{};
  std::vector<float> scratch_;
  std::deque<Chunk> queue_;
  float mic_power_ = 0.0f;
  float residual_power_ = 0.0f;
  uint32_t chunk_count_ = 0;
};

// n samples at 16 kHz in ns, computed in 64-bit floats and held in the signed 64-bit range.
int64_t samples_to_ns(size_t n);

}  // namespace orvelle::aec
