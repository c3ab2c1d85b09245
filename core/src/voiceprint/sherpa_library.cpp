#include "voiceprint/sherpa_library.h"

#include <mutex>
#include <optional>

#include "common/shared_library.h"

namespace orvelle::voiceprint {
namespace {

constexpr const char* kOpenFailed = "open sherpa-onnx";

std::mutex g_choice_mutex;
std::string g_file = kSherpaLibrary;  // under g_choice_mutex until the first sherpa_api()

}  // namespace

Result<SherpaApi> open_sherpa_library(const std::string& file) {
  auto handle = open_library(file, kOpenFailed);
  if (!handle) return std::move(handle).error();
  SherpaApi api;
  SymbolResolver need(*handle);
  need("SherpaOnnxGetVersionStr", api.GetVersionStr);
  need("SherpaOnnxDestroyOnlineStream", api.DestroyOnlineStream);
  need("SherpaOnnxOnlineStreamAcceptWaveform", api.OnlineStreamAcceptWaveform);
  need("SherpaOnnxOnlineStreamInputFinished", api.OnlineStreamInputFinished);
  need("SherpaOnnxCreateSpeakerEmbeddingExtractor", api.CreateSpeakerEmbeddingExtractor);
  need("SherpaOnnxDestroySpeakerEmbeddingExtractor", api.DestroySpeakerEmbeddingExtractor);
  need("SherpaOnnxSpeakerEmbeddingExtractorDim", api.SpeakerEmbeddingExtractorDim);
  need("SherpaOnnxSpeakerEmbeddingExtractorCreateStream", api.SpeakerEmbeddingExtractorCreateStream);
  need("SherpaOnnxSpeakerEmbeddingExtractorIsReady", api.SpeakerEmbeddingExtractorIsReady);
  need("SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding", api.SpeakerEmbeddingExtractorComputeEmbedding);
  need("SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding", api.SpeakerEmbeddingExtractorDestroyEmbedding);
  need("SherpaOnnxCreateOfflineSpeakerDiarization", api.CreateOfflineSpeakerDiarization);
  need("SherpaOnnxDestroyOfflineSpeakerDiarization", api.DestroyOfflineSpeakerDiarization);
  need("SherpaOnnxOfflineSpeakerDiarizationGetSampleRate", api.OfflineSpeakerDiarizationGetSampleRate);
  need("SherpaOnnxOfflineSpeakerDiarizationResultGetNumSpeakers", api.OfflineSpeakerDiarizationResultGetNumSpeakers);
  need("SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments", api.OfflineSpeakerDiarizationResultGetNumSegments);
  need("SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime", api.OfflineSpeakerDiarizationResultSortByStartTime);
  need("SherpaOnnxOfflineSpeakerDiarizationDestroySegment", api.OfflineSpeakerDiarizationDestroySegment);
  need("SherpaOnnxOfflineSpeakerDiarizationProcess", api.OfflineSpeakerDiarizationProcess);
  need("SherpaOnnxOfflineSpeakerDiarizationDestroyResult", api.OfflineSpeakerDiarizationDestroyResult);
  if (need.missing()) return Error(file + " has no " + need.missing()).context(kOpenFailed);
  return api;
}

Result<const SherpaApi*> sherpa_api() {
  static std::once_flag once;
  // Never freed: a thread still running at exit may call in after the statics are gone.
  static const Result<SherpaApi>* opened = nullptr;
  std::call_once(once, [] {
    std::string file;
    {
      std::lock_guard<std::mutex> lock(g_choice_mutex);
      file = g_file;
    }
    opened = new Result<SherpaApi>(open_sherpa_library(file));
  });
  if (!*opened) return opened->error();
  return &opened->value();
}

void use_sherpa_library(std::string file) {
  std::lock_guard<std::mutex> lock(g_choice_mutex);
  g_file = std::move(file);
}

}  // namespace orvelle::voiceprint
