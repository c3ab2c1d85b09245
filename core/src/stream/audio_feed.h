// The hand-off from capture to recognition.
#pragma once

#include <cstdint>
#include <vector>

#include "common/speaker_tag.h"

namespace orvelle::stream {

// Takes one PCM16 chunk (16 kHz mono, 16-bit signed little-endian) of a channel whose first
// sample stands at `at` on the session clock (samples): queues it for the channel's running
// session, if any, and keeps it in the channel's pre-roll. Called on the audio device's thread for
// every chunk; never blocks for long.
void feed_audio(SpeakerTag tag, std::vector<uint8_t> chunk, uint64_t at);
// The same for a chunk that follows the channel's previous one on the clock.
void feed_audio(SpeakerTag tag, std::vector<uint8_t> chunk);

}  // namespace orvelle::stream
