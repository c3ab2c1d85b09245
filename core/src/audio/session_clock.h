// The session clock of the captured audio: where each channel's samples stand on the time line of
// the meeting, in samples at 16 kHz. Recognition and speaker recognition get every chunk with its
// place, so that a recognition task started at any moment (a reconnect, a replay, a restart) and
// the diarizer's segments keep to one time line.
//
// A channel's samples follow one another within a capture stream; the first buffer of a stream
// (a start, a restart, a rebind) and the first buffer after set() are placed by the steady clock
// against the anchor that set() made, never before the channel's previous samples within one
// anchor. Both channels thus keep to the same time line whenever each one is captured.
//
// Thread rules: one mutex, held briefly by the capture callbacks and by set().
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "common/speaker_tag.h"

namespace orvelle::audio {

class SessionClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  // The clock stands at `ms` at `now`; each channel is placed afresh by its next buffer.
  void set(uint64_t ms, time_point now);
  // The place (in samples) of a buffer of `samples` samples captured just before `now`; `fresh`
  // for the first buffer of a capture stream.
  uint64_t take(SpeakerTag tag, uint64_t samples, bool fresh, time_point now);

 private:
  struct Channel {
    uint64_t epoch = 0;  // the anchor the channel was last placed against
    uint64_t next = 0;   // the place of its next sample
  };
  std::mutex mu_;
  uint64_t epoch_ = 1;
  uint64_t anchor_samples_ = 0;
  bool anchored_ = false;  // set() has not run: the first buffer anchors the clock at 0
  time_point anchor_at_{};
  std::array<Channel, 2> channels_{};
};

// The clock of the process's capture.
SessionClock& process_session_clock();

inline constexpr uint64_t kSamplesPerMs = 16;

}  // namespace orvelle::audio
