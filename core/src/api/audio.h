// Bridge functions of audio capture, thin adapters over audio::Capture.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/level.h"
#include "bridge/codec.h"
#include "bridge/sink.h"
#include "common/speaker_tag.h"

namespace orvelle::api::audio {

using orvelle::audio::AudioLevel;

// Both start capture of their channel and never fail: a failure is recorded for the channel
// (capture_error). The level stream ends when no stream took the sink.
void start_microphone(bridge::Sink<AudioLevel> sink);
void start_loopback(bridge::Sink<AudioLevel> sink);
void stop_capture();
void stop_capture_tag(SpeakerTag tag);
std::optional<std::string> capture_error(SpeakerTag tag);
// The session clock of the captured audio stands at `ms` now; each channel's next buffer is
// placed against it (audio::SessionClock). Called before a recording starts.
void set_session_clock(uint64_t ms);
std::vector<std::string> list_input_devices();

}  // namespace orvelle::api::audio

namespace orvelle {

template <>
struct RecordTraits<audio::AudioLevel> {
  using R = audio::AudioLevel;
  static constexpr const char* name = "AudioLevel";
  static constexpr auto fields = std::make_tuple(field("tag", &R::tag), field("level", &R::level));
};

}  // namespace orvelle
