/*
 * Opens the sherpa-onnx shared library at run time and fills a table of function pointers from it.
 * sherpa_api() serves the process-wide table held by library(), while open_sherpa_library() opens
 * a given file into a table of its own; both use resolve() and report failures under the same
 * context.
 */
#include "voiceprint/sherpa_library.h"

#include "shared/library_on_first_use.h"

namespace orvelle::voiceprint {
namespace {

constexpr const char* kOpenFailed = "open sherpa-onnx";

// Each name must be paired with its own field. The compiler cannot catch every mix-up: the
// functions for the number of speakers and the number of segments have the same type, so swapping
// them would still compile. A function added to SherpaApi needs a line here, or its pointer stays
// null.
void resolve(on_first_use::Symbols& need, SherpaApi& api) {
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
}

// Created once, even when several threads arrive together, and never deleted, so code that runs
// while the process exits can still use the table.
on_first_use::Library<SherpaApi>& library() {
  static auto* lib = new on_first_use::Library<SherpaApi>({kSherpaLibrary}, resolve);
  return *lib;
}

}  // namespace

// Leaves the process-wide library() alone, so neither its result nor its error affects
// sherpa_api().
Result<SherpaApi> open_sherpa_library(const std::string& file) {
  auto opened = on_first_use::open<SherpaApi>({file}, resolve);
  if (!opened.ok()) return Error(opened.error).context(kOpenFailed);
  return opened.api;
}

Result<const SherpaApi*> sherpa_api() {
  const auto& opened = library().get();
  if (!opened.ok()) return Error(opened.error).context(kOpenFailed);
  // Embedders keep this pointer for their whole life, which is why the table must not move or be
  // freed.
  return &opened.api;
}

void use_sherpa_library(std::string file) { library().use_file(std::move(file)); }

}  // namespace orvelle::voiceprint
