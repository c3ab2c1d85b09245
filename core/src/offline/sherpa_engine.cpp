// The offline diarization engine on sherpa-onnx.
#include <memory>
#include <string>

#include "common/utf8.h"
#include "offline/engine.h"
#include "offline/segmentation_model.h"
#include "voiceprint/onnx_metadata.h"
#include "voiceprint/sherpa_c_api.h"

namespace orvelle::offline {
namespace {

constexpr const char* kCreateFailed = "create offline speaker diarization";

struct ResultDeleter {
  void operator()(const SherpaOnnxOfflineSpeakerDiarizationResult* r) const {
    SherpaOnnxOfflineSpeakerDiarizationDestroyResult(r);
  }
};
struct SegmentsDeleter {
  void operator()(const SherpaOnnxOfflineSpeakerDiarizationSegment* s) const {
    SherpaOnnxOfflineSpeakerDiarizationDestroySegment(s);
  }
};

// Owns one sherpa-onnx diarizer handle; used under its cell's lock only.
class SherpaEngine final : public Engine {
 public:
  explicit SherpaEngine(const SherpaOnnxOfflineSpeakerDiarization* sd) : sd_(sd) {}
  ~SherpaEngine() override { SherpaOnnxDestroyOfflineSpeakerDiarization(sd_); }
  SherpaEngine(const SherpaEngine&) = delete;
  SherpaEngine& operator=(const SherpaEngine&) = delete;

  int32_t sample_rate() const override { return SherpaOnnxOfflineSpeakerDiarizationGetSampleRate(sd_); }

  Result<EngineResult> process(std::span<const float> samples) override {
    std::unique_ptr<const SherpaOnnxOfflineSpeakerDiarizationResult, ResultDeleter> r(
        SherpaOnnxOfflineSpeakerDiarizationProcess(sd_, samples.data(), static_cast<int32_t>(samples.size())));
    if (!r) return Error("offline speaker diarization failed");
    EngineResult out;
    out.num_speakers = SherpaOnnxOfflineSpeakerDiarizationResultGetNumSpeakers(r.get());
    out.num_segments = SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments(r.get());
    if (out.num_segments > 0) {
      std::unique_ptr<const SherpaOnnxOfflineSpeakerDiarizationSegment, SegmentsDeleter> s(
          SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime(r.get()));
      if (s) {
        out.segments.reserve(static_cast<size_t>(out.num_segments));
        for (int32_t i = 0; i < out.num_segments; ++i) {
          out.segments.push_back({s.get()[i].start, s.get()[i].end, s.get()[i].speaker});
        }
      }
    }
    return out;
  }

 private:
  const SherpaOnnxOfflineSpeakerDiarization* sd_;
};

}  // namespace

Result<std::unique_ptr<Engine>> create_sherpa_engine(const std::filesystem::path& segmentation_model,
                                                     const std::filesystem::path& speaker_model) {
  if (auto s = check_segmentation_model(segmentation_model); !s) return std::move(s).error().context(kCreateFailed);
  if (auto s = voiceprint::check_speaker_model(speaker_model); !s) return std::move(s).error().context(kCreateFailed);
  const std::string segmentation = utf8_lossy(segmentation_model.string());
  const std::string speaker = utf8_lossy(speaker_model.string());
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
  config.min_duration_on = 0.2f;
  config.min_duration_off = 0.3f;
  // This release has no window-shift or confidence settings: it always steps its windows by a
  // tenth of their length and computes no confidence.
  const SherpaOnnxOfflineSpeakerDiarization* sd = nullptr;
  try {
    sd = SherpaOnnxCreateOfflineSpeakerDiarization(&config);
  } catch (const std::exception& e) {
    return Error(e.what()).context(kCreateFailed);
  } catch (...) {
    return Error(kCreateFailed);
  }
  if (sd == nullptr) return Error(kCreateFailed);
  return std::unique_ptr<Engine>(new SherpaEngine(sd));
}

}  // namespace orvelle::offline
