// Enrolment from samples (handed over, or recorded from the microphone) on the caller's thread,
// with an embedder of its own. The user asked for it: a missing speaker model is downloaded even
// during the back-off after a failed download.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "audio/device.h"
#include "audio/recorder.h"
#include "common/error.h"
#include "diarize/embedder.h"

namespace orvelle::diarize {

using EmbedderFactory = std::function<std::unique_ptr<SpeakerEmbedder>()>;

// The top message of an enrolment refused because only a stand-in for the speaker model is
// available; its cause is the model's problem.
inline constexpr const char* kNoSpeakerModel = "speaker model unavailable";

// Embeds `samples` with a fresh embedder and writes the voice with the store's enrolment write
// (merging it into similar stored voices); the id of the row that holds it. Fails with "no
// audio to enrol" for no samples (before an embedder is made), kNoSpeakerModel when the embedder
// only stands in for the missing model, "empty embedding" when the embedder gives nothing (too
// short for the model; nothing is written in any of these cases), "storage unavailable"
// when the store cannot be opened, or the write's error. Does not reload the rosters.
Result<int64_t> enroll(
    std::string_view name, std::span<const float> samples,
    const EmbedderFactory& make = [] { return make_embedder(voiceprint::ModelRequest::User); });

// Records `seconds` from the default microphone of `host` (0 counts as 1, at most 30) and
// enrols the recording as enroll() does; without the speaker model it fails before recording.
// A recording error is returned as it is, before anything is embedded or written. Blocks for
// the recording.
Result<int64_t> enroll_from_microphone(
    audio::Host& host, std::string_view name, uint32_t seconds, const audio::RecordTiming& timing = {},
    const EmbedderFactory& make = [] { return make_embedder(voiceprint::ModelRequest::User); });

}  // namespace orvelle::diarize
