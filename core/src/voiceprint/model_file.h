// The speaker model file: its name, its place in the application data folder and its download
// from the model release site on first use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/error.h"
#include "voiceprint/model_download.h"

namespace orvelle::voiceprint {

inline constexpr const char* kDefaultModelFile = "3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx";
inline constexpr const char* kDefaultModelBaseUrl = "https://github.com/k2-fsa/sherpa-onnx/releases/download";

// The longest download accepted as a speaker model: room for the largest models of the release
// folder (around 100 MB; the default one is 28 MB). A longer answer fails the download at once
// when it declares its length, else when it passes the limit; nothing of it is kept.
inline constexpr uint64_t kMaxSpeakerModelBytes = 256ull << 20;
// Process-wide (tests make it small).
uint64_t speaker_model_max_bytes();
void set_speaker_model_max_bytes(uint64_t bytes);

// ORVELLE_SPEAKER_MODEL when it is a bare file name ending ".onnx" (valid UTF-8, no "/"), else
// the default model's name. Read at every call.
std::string current_model_file();

// The release site's download address (ORVELLE_MODEL_BASE_URL, else the public site), without a
// trailing "/". Shared with the segmentation model's download.
std::string model_base_url();

// Where the model is looked for, without looking: ORVELLE_SPEAKER_MODEL when it holds a "/",
// else the model's file in the application data folder; empty without a data folder.
std::string model_location();

struct ModelPath {
  std::filesystem::path path;
  bool installed_now = false;  // this call downloaded and installed the file
};

// The model's path: ORVELLE_SPEAKER_MODEL unchanged when it holds a "/", else the file in the
// application data folder, downloaded first when nothing is there. The download goes to
// "<name>.part" and is renamed into place only after a complete, successful answer that reads
// as a speaker model; every failure removes the ".part" file. A download that stalls ends after
// the stall limit; after a failed one, a background request fails at once ("download speaker
// model") until the back-off has passed, while a user's request downloads again. Blocks the
// calling thread (never call it on a recognition runtime thread).
Result<ModelPath> ensure_model_file(ModelRequest request = ModelRequest::Background);

// ensure_model_file() without the detail.
Result<std::filesystem::path> ensure_model(ModelRequest request = ModelRequest::Background);

}  // namespace orvelle::voiceprint
