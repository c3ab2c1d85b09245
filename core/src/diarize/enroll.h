// Enrolment from samples on the caller's thread, with an embedder of its own (a recording from
// the microphone is enrolled by audio/microphone_enrol.h). The user asked for it: a missing
// speaker model is downloaded even during the back-off after a failed download.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "common/error.h"
#include "diarize/diarizer_embedder.h"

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

// A fresh embedder from `make` for enrolment, which fails with kNoSpeakerModel (caused by the
// model's problem) when the embedder only stands in for the missing model.
Result<std::unique_ptr<SpeakerEmbedder>> enrolment_embedder(const EmbedderFactory& make);

// Embeds `samples` with `embedder` (dropped right after) and writes the voice as enroll() does,
// failing as it does after the embedder's check.
Result<int64_t> enroll_with(std::unique_ptr<SpeakerEmbedder> embedder, std::string_view name,
                            std::span<const float> samples);

}  // namespace orvelle::diarize
