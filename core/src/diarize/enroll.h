// Enrolment from samples (handed over, or recorded from the microphone) on the caller's thread,
// with an embedder of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "common/error.h"
#include "diarize/embedder.h"

namespace orvelle::diarize {

using EmbedderFactory = std::function<std::unique_ptr<SpeakerEmbedder>()>;

// Embeds `samples` with a fresh embedder and writes the voice with the store's enrolment write
// (merging it into similar stored voices); the id of the row that holds it. Fails with "empty
// embedding" when the embedder gives nothing (nothing is written), "storage unavailable" when
// the store cannot be opened, or the write's error. Does not reload the rosters.
Result<int64_t> enroll(std::string_view name, std::span<const float> samples,
                       const EmbedderFactory& make = [] { return make_embedder(); });

}  // namespace orvelle::diarize
