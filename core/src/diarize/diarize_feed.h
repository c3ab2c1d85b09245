// The hand-off from capture to speaker recognition.
#pragma once

#include <span>

#include "common/speaker_tag.h"

namespace orvelle::diarize {

// Appends 16 kHz mono float samples of a channel for its diarizer; the first stands at `at` on
// the session clock (samples), which the diarizer's times then keep to. Called from the capture
// callback; never fails, never blocks for long.
void feed(SpeakerTag tag, std::span<const float> samples, uint64_t at);
// The same for samples that follow the channel's previous ones (a diarizer fed only so keeps
// its own time base, from 0).
void feed(SpeakerTag tag, std::span<const float> samples);

}  // namespace orvelle::diarize
