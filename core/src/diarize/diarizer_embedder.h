// The diarizer's speaker embedder: the speaker model when it loads, else a stand-in.
#pragma once

#include <memory>

#include "voiceprint/speaker_embedder.h"
#include "voiceprint/model_download.h"

namespace orvelle::diarize {

using voiceprint::SpeakerEmbedder;

// The speaker model through sherpa-onnx when it loads (downloading it on first use, see
// voiceprint::ensure_model_file for the back-off of `request`), else the log-mel placeholder,
// which reports the model's problem through missing_model(). Never fails; every call loads its
// own extractor. Blocks while a download runs.
std::unique_ptr<SpeakerEmbedder> make_embedder(voiceprint::ModelRequest request = voiceprint::ModelRequest::Background);

}  // namespace orvelle::diarize
