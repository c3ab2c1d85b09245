#include "voiceprint/sherpa_embedder.h"

#include <limits>
#include <system_error>

#include "common/utf8.h"
#include "diarize/vector_math.h"
#include "voiceprint/model_file.h"
#include "voiceprint/onnx_metadata.h"
#include "voiceprint/sherpa_c_api.h"

namespace orvelle::voiceprint {
namespace {

constexpr const char* kCreateFailed = "create sherpa-onnx speaker embedding extractor";

struct StreamDeleter {
  void operator()(const SherpaOnnxOnlineStream* s) const { SherpaOnnxDestroyOnlineStream(s); }
};
using StreamPtr = std::unique_ptr<const SherpaOnnxOnlineStream, StreamDeleter>;

struct EmbeddingDeleter {
  void operator()(const float* v) const { SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(v); }
};
using EmbeddingPtr = std::unique_ptr<const float, EmbeddingDeleter>;

}  // namespace

Result<std::unique_ptr<SherpaEmbedder>> SherpaEmbedder::load_file(const std::filesystem::path& path) {
  // sherpa-onnx ends the process on some malformed models: refuse those before it sees them.
  if (auto s = check_speaker_model(path); !s) return std::move(s).error().context(kCreateFailed);
  const std::string model = utf8_lossy(path.string());
  SherpaOnnxSpeakerEmbeddingExtractorConfig config{};
  config.model = model.c_str();
  config.num_threads = 1;
  config.debug = 0;
  config.provider = "cpu";
  const SherpaOnnxSpeakerEmbeddingExtractor* handle = nullptr;
  try {
    handle = SherpaOnnxCreateSpeakerEmbeddingExtractor(&config);
  } catch (const std::exception& e) {
    return Error(e.what()).context(kCreateFailed);
  } catch (...) {
    return Error(kCreateFailed);
  }
  if (handle == nullptr) return Error(kCreateFailed);
  const int32_t dim = SherpaOnnxSpeakerEmbeddingExtractorDim(handle);
  if (dim <= 0) {
    SherpaOnnxDestroySpeakerEmbeddingExtractor(handle);
    return Error("model reports dimension " + std::to_string(dim)).context(kCreateFailed);
  }
  return std::unique_ptr<SherpaEmbedder>(new SherpaEmbedder(handle, dim));
}

Result<std::unique_ptr<SherpaEmbedder>> SherpaEmbedder::load(ModelRequest request) {
  auto model = ensure_model_file(request);
  if (!model) return std::move(model).error();
  auto loaded = load_file(model->path);
  if (!loaded && model->installed_now) {
    std::error_code ec;
    std::filesystem::remove(model->path, ec);
  }
  return loaded;
}

SherpaEmbedder::~SherpaEmbedder() { SherpaOnnxDestroySpeakerEmbeddingExtractor(handle_); }

std::vector<float> SherpaEmbedder::embed(std::span<const float> samples) {
  if (samples.empty() || samples.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return {};
  std::vector<float> out;
  try {
    StreamPtr stream(SherpaOnnxSpeakerEmbeddingExtractorCreateStream(handle_));
    if (!stream) return {};
    SherpaOnnxOnlineStreamAcceptWaveform(stream.get(), 16000, samples.data(), static_cast<int32_t>(samples.size()));
    SherpaOnnxOnlineStreamInputFinished(stream.get());
    if (!SherpaOnnxSpeakerEmbeddingExtractorIsReady(handle_, stream.get())) return {};
    EmbeddingPtr v(SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(handle_, stream.get()));
    if (!v) return {};
    out.assign(v.get(), v.get() + dim_);
  } catch (...) {
    return {};  // the extractor reports failures of the model run as exceptions
  }
  diarize::unit_scale(out);
  return out;
}

std::string sherpa_version() { return SherpaOnnxGetVersionStr(); }

}  // namespace orvelle::voiceprint
