// Level reports of a capture channel and the sink they go to.
#pragma once

#include <memory>

#include "common/speaker_tag.h"

namespace orvelle::audio {

struct AudioLevel {
  SpeakerTag tag = SpeakerTag::SelfSpeaker;
  float level = 0.0f;  // root mean square of the processed chunk, 0 to 1
};

// Where a channel's levels go (the interface's level stream). Shared by reference: the stream
// ends when the last reference is released. add() may be called from any thread and never fails.
class LevelSink {
 public:
  virtual ~LevelSink() = default;
  virtual void add(const AudioLevel& level) = 0;
};
using LevelSinkRef = std::shared_ptr<LevelSink>;

}  // namespace orvelle::audio
