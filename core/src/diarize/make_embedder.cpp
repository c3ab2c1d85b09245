/*
 * Tries the sherpa-onnx speaker model first and falls back to the log mel embedder, which carries
 * the load error's text so that missing_model() can report why it is in use.
 */
#include "common/diag.h"
#include "diarize/diarizer_embedder.h"
#include "diarize/logmel_embedder.h"
#include "voiceprint/sherpa_embedder.h"

namespace orvelle::diarize {

std::unique_ptr<SpeakerEmbedder> make_embedder(voiceprint::ModelRequest request) {
  auto model = voiceprint::SherpaEmbedder::load(request);
  if (model) {
    diag("[voiceprint] sherpa-onnx CAM++ speaker model loaded");
    return std::move(*model);
  }
  diag("[voiceprint] placeholder embedder (model unavailable): " + model.error().message());
  return std::make_unique<StandInEmbedder>(model.error().message());
}

}  // namespace orvelle::diarize
