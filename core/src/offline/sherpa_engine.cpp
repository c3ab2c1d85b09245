// The offline diarization engine on sherpa-onnx.
#include <memory>
#include <string>

#include "common/utf8.h"
#include "offline/engine.h"
#include "offline/segmentation_model.h"
#include "voiceprint/onnx_metadata.h"
#include "voiceprint/sherpa_library.h"

namespace orvelle::offline {
namespace {

// Failures in create_sherpa_engine carry this text: as context around a more specific error, or
// alone when sherpa-onnx gives no reason.
constexpr const char* kCreateFailed = "create offline speaker diarization";

using voiceprint::SherpaApi;

// The library is reached through a table of function pointers, so the deleter carries the table
// along with the result. unique_ptr does not call it for a null pointer.
struct ResultDeleter {
  const SherpaApi* api;
  void operator()(const SherpaOnnxOfflineSpeakerDiarizationResult* r) const {
    api->OfflineSpeakerDiarizationDestroyResult(r);
  }
};
// The sorted segments are released by a call of their own, separately from the result they were
// made from.
struct SegmentsDeleter {
  const SherpaApi* api;
  void operator()(const SherpaOnnxOfflineSpeakerDiarizationSegment* s) const {
    api->OfflineSpeakerDiarizationDestroySegment(s);
  }
};

// Owns one sherpa-onnx diarizer handle; used under its cell's lock only.
class SherpaEngine final : public Engine {
 public:
  // Takes ownership of sd, which must be non-null and created through the same api. The api table
  // is only borrowed and has to outlive the engine, because the destructor still calls through it.
  SherpaEngine(const SherpaApi* api, const SherpaOnnxOfflineSpeakerDiarization* sd) : api_(api), sd_(sd) {}
  ~SherpaEngine() override { api_->DestroyOfflineSpeakerDiarization(sd_); }
  // A copy would hold the same handle, and the second destructor would destroy it again.
  SherpaEngine(const SherpaEngine&) = delete;
  SherpaEngine& operator=(const SherpaEngine&) = delete;

  int32_t sample_rate() const override { return api_->OfflineSpeakerDiarizationGetSampleRate(sd_); }

  Result<EngineResult> process(std::span<const float> samples) override {
    std::unique_ptr<const SherpaOnnxOfflineSpeakerDiarizationResult, ResultDeleter> r(
        api_->OfflineSpeakerDiarizationProcess(sd_, samples.data(), static_cast<int32_t>(samples.size())),
        ResultDeleter{api_});
    if (!r) return Error("offline speaker diarization failed");
    EngineResult out;
    out.num_speakers = api_->OfflineSpeakerDiarizationResultGetNumSpeakers(r.get());
    out.num_segments = api_->OfflineSpeakerDiarizationResultGetNumSegments(r.get());
    // No segments is a success with an empty list, and the sort call is skipped. The sorted list
    // is declared inside this block, so it is released before the result r.
    if (out.num_segments > 0) {
      std::unique_ptr<const SherpaOnnxOfflineSpeakerDiarizationSegment, SegmentsDeleter> s(
          api_->OfflineSpeakerDiarizationResultSortByStartTime(r.get()), SegmentsDeleter{api_});
      if (s) {
        out.segments.reserve(static_cast<size_t>(out.num_segments));
        // The sorted array carries no length; the count read from the result is its only bound.
        for (int32_t i = 0; i < out.num_segments; ++i) {
          out.segments.push_back({s.get()[i].start, s.get()[i].end, s.get()[i].speaker});
        }
      }
    }
    return out;
  }

 private:
  const SherpaApi* api_;
  const SherpaOnnxOfflineSpeakerDiarization* sd_;
};

}  // namespace

Result<std::unique_ptr<Engine>> create_sherpa_engine(const std::filesystem::path& segmentation_model,
                                                     const std::filesystem::path& speaker_model) {
  // Both models are checked before the library sees their paths. sherpa-onnx can end the process
  // on a model it cannot use, and the catch blocks below could not turn that into an Error.
  if (auto s = check_segmentation_model(segmentation_model); !s) return std::move(s).error().context(kCreateFailed);
  if (auto s = voiceprint::check_speaker_model(speaker_model); !s) return std::move(s).error().context(kCreateFailed);
  auto lib = voiceprint::sherpa_api();
  if (!lib) return std::move(lib).error().context(kCreateFailed);
  const SherpaApi* api = *lib;
  // The config stores bare char pointers, so both strings must stay alive and unchanged until the
  // create call has returned.
  const std::string segmentation = utf8_lossy(segmentation_model.string());
  const std::string speaker = utf8_lossy(speaker_model.string());
  // The empty braces zero the whole struct, so settings not assigned below reach the library as 0
  // or null instead of stack garbage.
  SherpaOnnxOfflineSpeakerDiarizationConfig config{};
  config.segmentation.pyannote.model = segmentation.c_str();
  config.segmentation.num_threads = 1;
  config.segmentation.debug = 0;
  config.segmentation.provider = "cpu";
  config.embedding.model = speaker.c_str();
  config.embedding.num_threads = 1;
  config.embedding.debug = 0;
  config.embedding.provider = "cpu";
  config.clustering.num_clusters = -1;  // the threshold decides
  config.clustering.threshold = 0.6f;
  // Both durations are in seconds: a speech segment of 0.15 s is dropped, and a pause of 0.25 s
  // within one speaker's speech is bridged.
  config.min_duration_on = 0.2f;
  config.min_duration_off = 0.3f;
  // This release has no window-shift or confidence settings: it always steps its windows by a
  // tenth of their length and computes no confidence.
  const SherpaOnnxOfflineSpeakerDiarization* sd = nullptr;
  // An exception becomes an Error here; a null handle is the library's other way to report failure
  // and is tested afterwards.
  try {
    sd = api->CreateOfflineSpeakerDiarization(&config);
  } catch (const std::exception& e) {
    return Error(e.what()).context(kCreateFailed);
  } catch (...) {
    return Error(kCreateFailed);
  }
  if (sd == nullptr) return Error(kCreateFailed);
  // From here the engine owns the handle. A return added between the null check and this line
  // would leak it.
  return std::unique_ptr<Engine>(new SherpaEngine(api, sd));
}

}  // namespace orvelle::offline
