// The voiceprint module: the speaker model (its file, download, checks and sherpa-onnx runner)
// and the embedder interface.
//
// Speaker embedders: a stretch of 16 kHz mono audio in, a unit-length vector out. The speaker
// model's (sherpa_embedder.h) is one; the diarizer keeps a stand-in of its own.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvelle::voiceprint {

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

}  // namespace orvelle::voiceprint
