/*
 * Stores float audio as 16-bit samples in one-minute blocks and turns ranges of it back into
 * floats. The running sample count alone picks the block and slot for the next sample.
 */
#include "diarize/session_buffer.h"

#include <algorithm>
#include <cmath>

namespace orvelle::diarize {

void SessionBuffer::append(std::span<const float> samples) {
  const uint64_t room = max_ - size_;
  const uint64_t n = std::min<uint64_t>(room, samples.size());
  for (uint64_t i = 0; i < n; ++i, ++size_) {
    const uint64_t block = size_ / kBlockSamples;
    if (block == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<int16_t[]>(kBlockSamples));
    const float x = samples[i];
    // NaN becomes silence here, because clamp would let it through and converting NaN to an
    // integer is undefined.
    const float c = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
    blocks_[block][size_ % kBlockSamples] = static_cast<int16_t>(c * 32767.0f);
  }
}

std::vector<float> SessionBuffer::floats(uint64_t begin, uint64_t end) const {
  std::vector<float> out;
  if (end <= begin) return out;
  out.reserve(end - begin);
  constexpr float kScale = 3.0517578125e-05f;  // 1/32768
  for (uint64_t i = begin; i < end; ++i) {
    // Scaling up used 32767, so an input of 1.0 reads back as about 0.99997.
    out.push_back(static_cast<float>(blocks_[i / kBlockSamples][i % kBlockSamples]) * kScale);
  }
  return out;
}

void SessionBuffer::clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  size_ = 0;
}

}  // namespace orvelle::diarize
