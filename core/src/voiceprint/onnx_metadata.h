// Reads the metadata of an ONNX model file without loading the model, so that files sherpa-onnx
// would abort the process on are refused first.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "common/error.h"

namespace orvelle::voiceprint {

// The model's metadata_props (key to value). Fails when the file cannot be read or is not an
// ONNX model's protobuf.
Result<std::map<std::string, std::string>> read_onnx_metadata(const std::filesystem::path& path);

// Succeeds when the file is a regular file whose metadata holds everything sherpa-onnx's speaker
// embedding extractor requires of its framework, with values it accepts.
Status check_speaker_model(const std::filesystem::path& path);

}  // namespace orvelle::voiceprint
