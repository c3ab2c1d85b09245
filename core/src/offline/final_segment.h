// One segment of an offline diarization of a buffer.
#pragma once

#include <cstdint>

namespace orvelle::offline {

struct FinalSegment {
  uint64_t start_ms = 0;  // from the buffer's first sample
  uint64_t end_ms = 0;
  int32_t speaker = 0;  // 0, 1, 2, … in order of first appearance

  bool operator==(const FinalSegment&) const = default;
};

}  // namespace orvelle::offline
