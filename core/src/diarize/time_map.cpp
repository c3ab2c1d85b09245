/*
 * Converts between the thread's own sample count and the session clock by finding the last mark at
 * or before a position and adding the distance from it. Both binary searches need the marks in
 * ascending order.
 */
#include "diarize/time_map.h"

#include <algorithm>

namespace orvelle::diarize {
namespace {

constexpr uint64_t kPerMs = 16;

}  // namespace

void TimeMap::received(uint64_t at, uint64_t samples) {
  if (samples == 0) return;
  // After 1600 samples at 0, a batch at 1600 adds no mark, while one at 4800 adds {1600, 4800}.
  if (marks_.empty() || marks_.back().at + (received_ - marks_.back().local) != at) marks_.push_back({received_, at});
  received_ += samples;
}

uint64_t TimeMap::to_session_ms(uint64_t local_ms) const {
  const uint64_t local = local_ms * kPerMs;
  auto it = std::upper_bound(marks_.begin(), marks_.end(), local, [](uint64_t v, const Mark& m) { return v < m.local; });
  if (it == marks_.begin()) return local_ms;  // nothing received yet: the clock's own base
  --it;
  return (it->at + (local - it->local)) / kPerMs;
}

int64_t TimeMap::to_local_ms(int64_t session_ms) const {
  if (marks_.empty()) return session_ms;
  if (session_ms <= 0) return 0;
  const uint64_t at = static_cast<uint64_t>(session_ms) * kPerMs;
  auto it = std::upper_bound(marks_.begin(), marks_.end(), at, [](uint64_t v, const Mark& m) { return v < m.at; });
  if (it == marks_.begin()) return 0;
  const uint64_t end = it == marks_.end() ? UINT64_MAX : it->local;
  --it;
  // The cap handles gaps: with those marks, 200 ms is sample 3200, limited to 1600, so 100 ms.
  return static_cast<int64_t>(std::min(it->local + (at - it->at), end) / kPerMs);
}

}  // namespace orvelle::diarize
