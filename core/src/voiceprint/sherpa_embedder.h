// The speaker model run through sherpa-onnx's speaker-embedding extractor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "common/error.h"
#include "voiceprint/speaker_embedder.h"
#include "voiceprint/model_download.h"

struct SherpaOnnxSpeakerEmbeddingExtractor;

namespace orvelle::voiceprint {

struct SherpaApi;

// Owns one extractor; used by one thread at a time (the extractor is not shared).
class SherpaEmbedder final : public SpeakerEmbedder {
 public:
  // The model of ensure_model(request), checked and loaded. A file that this call downloaded and
  // that does not load is removed again, so the next attempt downloads it afresh.
  static Result<std::unique_ptr<SherpaEmbedder>> load(ModelRequest request = ModelRequest::Background);
  // The model at `path`, checked and loaded.
  static Result<std::unique_ptr<SherpaEmbedder>> load_file(const std::filesystem::path& path);

  ~SherpaEmbedder() override;
  SherpaEmbedder(const SherpaEmbedder&) = delete;
  SherpaEmbedder& operator=(const SherpaEmbedder&) = delete;

  std::vector<float> embed(std::span<const float> samples) override;
  int32_t dim() const { return dim_; }

 private:
  SherpaEmbedder(const SherpaApi* api, const SherpaOnnxSpeakerEmbeddingExtractor* handle, int32_t dim)
      : api_(api), handle_(handle), dim_(dim) {}

  const SherpaApi* api_;
  const SherpaOnnxSpeakerEmbeddingExtractor* handle_;
  int32_t dim_;
};

// The version of the sherpa-onnx library ("" when it is not built in or cannot be opened).
std::string sherpa_version();

}  // namespace orvelle::voiceprint
