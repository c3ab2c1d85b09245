// The hand-off from capture to speaker recognition.
#pragma once

#include <span>

#include "common/speaker_tag.h"

namespace orvelle::diarize {

// Appends 16 kHz mono float samples of a channel for its diarizer. Called from the capture
// callback; never fails, never blocks for long.
void feed(SpeakerTag tag, std::span<const float> samples);

}  // namespace orvelle::diarize
