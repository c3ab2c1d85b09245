// Voice enrolment from a microphone recording: a short recording (recorder.h) handed to the
// diarizer's enrolment (diarize/enroll.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "audio/device.h"
#include "audio/recorder.h"
#include "common/error.h"
#include "diarize/enroll.h"

namespace orvelle::audio {

// Records `seconds` from the default microphone of `host` (0 counts as 1, at most 30) and
// enrols the recording as diarize::enroll() does; without the speaker model it fails before
// recording. A recording error is returned as it is, before anything is embedded or written.
// Blocks for the recording.
Result<int64_t> enroll_from_microphone(
    Host& host, std::string_view name, uint32_t seconds, const RecordTiming& timing = {},
    const diarize::EmbedderFactory& make = [] { return diarize::make_embedder(voiceprint::ModelRequest::User); });

}  // namespace orvelle::audio
