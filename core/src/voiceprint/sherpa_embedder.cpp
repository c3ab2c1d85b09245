/*
 * Turns 16 kHz audio into unit-length voice vectors with a sherpa-onnx extractor. load() obtains
 * the model file and passes it to load_file(), which checks it, opens the library and creates the
 * extractor that the object then owns until its destructor. embed() feeds a fresh stream per call,
 * so no audio carries over between calls. The library is reached through the SherpaApi table
 * alone.
 */
#include "voiceprint/sherpa_embedder.h"

#include <limits>
#include <system_error>

#include "common/utf8.h"
#include "common/vector_math.h"
#include "voiceprint/model_file.h"
#include "voiceprint/onnx_metadata.h"
#include "voiceprint/sherpa_library.h"

namespace orvelle::voiceprint {
namespace {

constexpr const char* kCreateFailed = "create sherpa-onnx speaker embedding extractor";

// Carries the function table because the destroy function is known only at run time. With it, a
// stream is released on each early return and on an exception.
struct StreamDeleter {
  const SherpaApi* api;
  void operator()(const SherpaOnnxOnlineStream* s) const { api->DestroyOnlineStream(s); }
};
using StreamPtr = std::unique_ptr<const SherpaOnnxOnlineStream, StreamDeleter>;

struct EmbeddingDeleter {
  const SherpaApi* api;
  void operator()(const float* v) const { api->SpeakerEmbeddingExtractorDestroyEmbedding(v); }
};
using EmbeddingPtr = std::unique_ptr<const float, EmbeddingDeleter>;

}  // namespace

Result<std::unique_ptr<SherpaEmbedder>> SherpaEmbedder::load_file(const std::filesystem::path& path) {
  // sherpa-onnx ends the process on some malformed models: refuse those before it sees them.
  if (auto s = check_speaker_model(path); !s) return std::move(s).error().context(kCreateFailed);
  auto lib = sherpa_api();
  if (!lib) return std::move(lib).error().context(kCreateFailed);
  const SherpaApi* api = *lib;
  // config.model points into this string, so it must live until the extractor has been created.
  const std::string model = utf8_lossy(path.string());
  SherpaOnnxSpeakerEmbeddingExtractorConfig config{};
  config.model = model.c_str();
  config.num_threads = 1;
  config.debug = 0;
  config.provider = "cpu";
  const SherpaOnnxSpeakerEmbeddingExtractor* handle = nullptr;
  try {
    handle = api->CreateSpeakerEmbeddingExtractor(&config);
  } catch (const std::exception& e) {
    return Error(e.what()).context(kCreateFailed);
  } catch (...) {
    return Error(kCreateFailed);
  }
  if (handle == nullptr) return Error(kCreateFailed);
  const int32_t dim = api->SpeakerEmbeddingExtractorDim(handle);
  // No object owns the handle yet, so this exit must destroy it by hand.
  if (dim <= 0) {
    api->DestroySpeakerEmbeddingExtractor(handle);
    return Error("model reports dimension " + std::to_string(dim)).context(kCreateFailed);
  }
  // The constructor is private, which std::make_unique could not call.
  return std::unique_ptr<SherpaEmbedder>(new SherpaEmbedder(api, handle, dim));
}

Result<std::unique_ptr<SherpaEmbedder>> SherpaEmbedder::load(ModelRequest request) {
  auto model = ensure_model_file(request);
  if (!model) return std::move(model).error();
  auto loaded = load_file(model->path);
  // A file that was there before, or that the user pointed to, is kept even when it does not load.
  // A failed removal is ignored so that the caller gets the load error.
  if (!loaded && model->installed_now) {
    std::error_code ec;
    std::filesystem::remove(model->path, ec);
  }
  return loaded;
}

SherpaEmbedder::~SherpaEmbedder() { api_->DestroySpeakerEmbeddingExtractor(handle_); }

std::vector<float> SherpaEmbedder::embed(std::span<const float> samples) {
  // The C API counts samples in an int32_t, so a span above 2,147,483,647 samples would not
  // survive the cast below.
  if (samples.empty() || samples.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return {};
  std::vector<float> out;
  try {
    StreamPtr stream(api_->SpeakerEmbeddingExtractorCreateStream(handle_), StreamDeleter{api_});
    if (!stream) return {};
    // The rate is fixed by the SpeakerEmbedder interface; nothing here inspects or converts the
    // audio.
    api_->OnlineStreamAcceptWaveform(stream.get(), 16000, samples.data(), static_cast<int32_t>(samples.size()));
    api_->OnlineStreamInputFinished(stream.get());
    if (!api_->SpeakerEmbeddingExtractorIsReady(handle_, stream.get())) return {};
    EmbeddingPtr v(api_->SpeakerEmbeddingExtractorComputeEmbedding(handle_, stream.get()), EmbeddingDeleter{api_});
    if (!v) return {};
    // The array has no length of its own: dim_, read at load time, gives it. The copy must happen
    // before `v` releases the array.
    out.assign(v.get(), v.get() + dim_);
  } catch (...) {
    return {};  // the extractor reports failures of the model run as exceptions
  }
  unit_scale(out);
  return out;
}

std::string sherpa_version() {
  auto lib = sherpa_api();
  return lib ? std::string((*lib)->GetVersionStr()) : std::string();
}

}  // namespace orvelle::voiceprint
