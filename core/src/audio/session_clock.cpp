/*
 * Gives each captured buffer its sample position: consecutive buffers simply follow on, while a
 * fresh stream or a new epoch is placed by elapsed time.
 */
#include "audio/session_clock.h"

#include <algorithm>

namespace orvelle::audio {

void SessionClock::set(uint64_t ms, time_point now) {
  std::lock_guard lock(mu_);
  ++epoch_;
  anchor_samples_ = ms * kSamplesPerMs;
  anchor_at_ = now;
  anchored_ = true;
}

uint64_t SessionClock::take(SpeakerTag tag, uint64_t samples, bool fresh, time_point now) {
  std::lock_guard lock(mu_);
  if (!anchored_) {
    anchored_ = true;
    anchor_at_ = now;
  }
  Channel& ch = channels_[tag_index(tag)];
  if (fresh || ch.epoch != epoch_) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - anchor_at_).count();
    // 250 ms after an anchor at 0 this is 4,000; a buffer of 160 samples ending now starts at
    // 3,840.
    const uint64_t wall = anchor_samples_ + static_cast<uint64_t>(std::max<int64_t>(0, elapsed)) * kSamplesPerMs / 1000;
    uint64_t at = wall > samples ? wall - samples : 0;
    // Within an epoch positions never go back; after set() they may.
    if (ch.epoch == epoch_) at = std::max(at, ch.next);
    ch.epoch = epoch_;
    ch.next = at;
  }
  const uint64_t at = ch.next;
  ch.next += samples;
  return at;
}

SessionClock& process_session_clock() {
  static auto* c = new SessionClock();  // capture threads may outlive main
  return *c;
}

}  // namespace orvelle::audio
