// Builds without sherpa-onnx: the model never loads and the placeholder embedder is used.
#include "voiceprint/sherpa_embedder.h"

namespace orvelle::voiceprint {

Result<std::unique_ptr<SherpaEmbedder>> SherpaEmbedder::load_file(const std::filesystem::path&) {
  return Error("sherpa-onnx is not built in").context("create sherpa-onnx speaker embedding extractor");
}

Result<std::unique_ptr<SherpaEmbedder>> SherpaEmbedder::load(ModelRequest) { return load_file({}); }

SherpaEmbedder::~SherpaEmbedder() = default;

std::vector<float> SherpaEmbedder::embed(std::span<const float>) { return {}; }

std::string sherpa_version() { return ""; }

}  // namespace orvelle::voiceprint
