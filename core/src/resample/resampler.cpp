/*
 * Collects input of any length and feeds it to the converter in fixed pieces, carrying the
 * remainder over to the next call.
 */
#include "resample/resampler.h"

namespace orvelle::resample {

Result<Resampler16k> Resampler16k::create(uint32_t device_rate) {
  Resampler16k r;
  // A null converter_ is what marks pass-through.
  if (device_rate == kTargetRate) return r;
  auto conv = SincConverter::create(device_rate, kTargetRate);
  if (!conv) return Error("resampler: " + conv.error().message());
  r.converter_ = std::move(*conv);
  r.pending_.reserve(2 * SincConverter::kChunkFrames);
  return r;
}

Status Resampler16k::process(std::span<const float> in, std::vector<float>& out) {
  if (converter_ == nullptr) {
    out.insert(out.end(), in.begin(), in.end());
    return {};
  }
  constexpr size_t piece = SincConverter::kChunkFrames;
  pending_.insert(pending_.end(), in.begin(), in.end());
  size_t used = 0;
  // With 1000 samples pending and 1100 new ones, two pieces are converted and 52 samples stay.
  while (pending_.size() - used >= piece) {
    converter_->process_chunk(pending_.data() + used, out);
    used += piece;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  return {};
}

}  // namespace orvelle::resample
