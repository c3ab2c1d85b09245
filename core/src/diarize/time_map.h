// Where the samples a diarizer thread received stand on the session clock. The thread counts its
// samples from 0 (its own time base: the session buffer's index, the voice activity's times);
// the map holds a mark for the first sample and one for each later sample that does not follow
// its predecessor on the clock (a capture restart, a stall). Owned by its thread.
#pragma once

#include <cstdint>
#include <vector>

namespace orvelle::diarize {

class TimeMap {
 public:
  // `samples` more samples were received; the first of them stands at `at` (samples).
  void received(uint64_t at, uint64_t samples);
  // A time of the thread's base as session-clock milliseconds.
  uint64_t to_session_ms(uint64_t local_ms) const;
  // A session-clock time in the thread's base: a time between two stretches is the later one's
  // beginning, one before the first sample is 0.
  int64_t to_local_ms(int64_t session_ms) const;

 private:
  struct Mark {
    uint64_t local;  // samples received before the mark
    uint64_t at;     // its place on the clock
  };
  std::vector<Mark> marks_;
  uint64_t received_ = 0;
};

}  // namespace orvelle::diarize
