/*
 * Keeps the newest samples by overwriting the oldest at write_ and reads by counting back from
 * there; the _locked helpers rely on their caller holding mu_.
 */
#include "aec/ring.h"

#include <algorithm>

namespace orvelle::aec {

void Ring::push_locked(std::span<const float> samples) {
  for (float s : samples) {
    ring_[write_] = s;
    write_ = write_ + 1 == kRingSamples ? 0 : write_ + 1;
    if (fill_ < kRingSamples) ++fill_;
  }
}

void Ring::push(std::span<const float> samples) {
  if (samples.empty()) return;
  std::lock_guard lock(mu_);
  push_locked(samples);
}

void Ring::push(std::span<const float> samples, int64_t end_ns) {
  if (samples.empty()) return;
  std::lock_guard lock(mu_);
  push_locked(samples);
  end_ = end_ns;
}

int64_t Ring::end_ns() const {
  std::lock_guard lock(mu_);
  return end_;
}

size_t Ring::fill() const {
  std::lock_guard lock(mu_);
  return fill_;
}

bool Ring::copy_newest(size_t n, float* out) const {
  std::lock_guard lock(mu_);
  return copy_newest_locked(n, out);
}

// View calls this inside locked(), where copy_newest would lock the non-recursive mutex a second
// time.
bool Ring::copy_newest_locked(size_t n, float* out) const {
  if (n > fill_) return false;
  // Adding kRingSamples keeps the unsigned difference from wrapping: with write_ 100 and n 300,
  // start is 15,800, so 200 samples come from the end and 100 from the front.
  const size_t start = (write_ + kRingSamples - n) % kRingSamples;
  const size_t first = std::min(n, kRingSamples - start);
  std::copy_n(ring_.begin() + static_cast<std::ptrdiff_t>(start), first, out);
  std::copy_n(ring_.begin(), n - first, out + first);
  return true;
}

std::shared_ptr<Rings> process_rings() {
  static const auto rings = std::make_shared<Rings>();
  return rings;
}

}  // namespace orvelle::aec
