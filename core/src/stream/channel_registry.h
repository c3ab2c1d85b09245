// The channel registry: per channel, the running session's audio and stop queues, its
// generation and the pre-roll of the channel's newest audio.
//
// Thread rules: the registry is process-wide and created on first use. One mutex guards all of
// it, so a setup, a teardown and feed_audio of a channel never interleave (a chunk fed during a
// setup is queued exactly once, after the pre-roll). The lock is held for map work and
// non-blocking sends only; queues are unbounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/speaker_tag.h"
#include "stream/audio_feed.h"
#include "stream/queue.h"

namespace orvelle::stream {

// A PCM16 chunk and the place of its first sample on the session clock (samples at 16 kHz).
struct AudioChunk {
  std::vector<uint8_t> bytes;
  uint64_t at = 0;
  uint64_t samples() const { return bytes.size() / 2; }
  bool operator==(const AudioChunk&) const = default;
};
struct StopRequest {};

using AudioSender = Sender<AudioChunk>;
using AudioReceiver = Receiver<AudioChunk>;
using StopSender = Sender<StopRequest>;
using StopReceiver = Receiver<StopRequest>;

inline constexpr size_t kPrerollBytes = 96'000;       // 3 s of 16 kHz mono PCM16
inline constexpr size_t kPrerollPieceBytes = 3'200;   // 100 ms

// What a provider's start call gets for its session task.
struct ChannelClaim {
  AudioReceiver audio;
  StopReceiver stop;
  uint64_t generation = 0;
};

// Claims the channel for a new session: a new generation, new queues that replace (and so close)
// any older session's, and the pre-roll queued first in pieces of at most 3,200 bytes.
ChannelClaim setup_channels(SpeakerTag tag);

// Removes the channel's queues and generation if `generation` still owns the channel.
void teardown_channels(SpeakerTag tag, uint64_t generation);

// One stop request to the channel's session (if any), and the pre-roll dropped.
void stop(SpeakerTag tag);
// The same for every channel.
void stop_all();

// For tests: the generation owning the channel (0: none) and a copy of its pre-roll.
uint64_t current_generation(SpeakerTag tag);
std::vector<uint8_t> preroll_snapshot(SpeakerTag tag);

}  // namespace orvelle::stream
