// Speaker embedders: a stretch of 16 kHz mono audio in, a unit-length vector out.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "voiceprint/model_download.h"

namespace orvelle::diarize {

// Owned by one user (a diarizer thread, an enrolment call) and never shared between threads.
class SpeakerEmbedder {
 public:
  virtual ~SpeakerEmbedder() = default;
  // The embedding of `samples` (16 kHz mono floats, nominally -1..1, any count), scaled to unit
  // length. Empty when there is none for this audio (no samples, or too few for the model).
  virtual std::vector<float> embed(std::span<const float> samples) = 0;
  // Why the speaker model could not be had, for an embedder that only stands in for it. Its
  // embeddings tell the voices of one meeting apart but are no voiceprints: nothing is enrolled
  // with them or matched against enrolled voices.
  virtual std::optional<std::string> missing_model() const { return std::nullopt; }
};

// The speaker model through sherpa-onnx when it loads (downloading it on first use, see
// voiceprint::ensure_model_file for the back-off of `request`), else the log-mel placeholder,
// which reports the model's problem through missing_model(). Never fails; every call loads its
// own extractor. Blocks while a download runs.
std::unique_ptr<SpeakerEmbedder> make_embedder(voiceprint::ModelRequest request = voiceprint::ModelRequest::Background);

}  // namespace orvelle::diarize
