// The sherpa-onnx C API library (libsherpa-onnx-c-api.so, which brings ONNX Runtime with it),
// opened when a speaker model or the offline engine is first created rather than with the
// core: the two libraries cost several megabytes and start-up time, and many runs never need
// them.
#pragma once

#include <string>

#include "common/error.h"
#include "voiceprint/sherpa_c_api.h"

namespace orvelle::voiceprint {

// The functions the core calls, resolved from the opened library.
struct SherpaApi {
  decltype(&SherpaOnnxGetVersionStr) GetVersionStr = nullptr;
  decltype(&SherpaOnnxDestroyOnlineStream) DestroyOnlineStream = nullptr;
  decltype(&SherpaOnnxOnlineStreamAcceptWaveform) OnlineStreamAcceptWaveform = nullptr;
  decltype(&SherpaOnnxOnlineStreamInputFinished) OnlineStreamInputFinished = nullptr;
  decltype(&SherpaOnnxCreateSpeakerEmbeddingExtractor) CreateSpeakerEmbeddingExtractor = nullptr;
  decltype(&SherpaOnnxDestroySpeakerEmbeddingExtractor) DestroySpeakerEmbeddingExtractor = nullptr;
  decltype(&SherpaOnnxSpeakerEmbeddingExtractorDim) SpeakerEmbeddingExtractorDim = nullptr;
  decltype(&SherpaOnnxSpeakerEmbeddingExtractorCreateStream) SpeakerEmbeddingExtractorCreateStream = nullptr;
  decltype(&SherpaOnnxSpeakerEmbeddingExtractorIsReady) SpeakerEmbeddingExtractorIsReady = nullptr;
  decltype(&SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding) SpeakerEmbeddingExtractorComputeEmbedding = nullptr;
  decltype(&SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding) SpeakerEmbeddingExtractorDestroyEmbedding = nullptr;
  decltype(&SherpaOnnxCreateOfflineSpeakerDiarization) CreateOfflineSpeakerDiarization = nullptr;
  decltype(&SherpaOnnxDestroyOfflineSpeakerDiarization) DestroyOfflineSpeakerDiarization = nullptr;
  decltype(&SherpaOnnxOfflineSpeakerDiarizationGetSampleRate) OfflineSpeakerDiarizationGetSampleRate = nullptr;
  decltype(&SherpaOnnxOfflineSpeakerDiarizationResultGetNumSpeakers) OfflineSpeakerDiarizationResultGetNumSpeakers =
      nullptr;
  decltype(&SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments) OfflineSpeakerDiarizationResultGetNumSegments =
      nullptr;
  decltype(&SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime) OfflineSpeakerDiarizationResultSortByStartTime =
      nullptr;
  decltype(&SherpaOnnxOfflineSpeakerDiarizationDestroySegment) OfflineSpeakerDiarizationDestroySegment = nullptr;
  decltype(&SherpaOnnxOfflineSpeakerDiarizationProcess) OfflineSpeakerDiarizationProcess = nullptr;
  decltype(&SherpaOnnxOfflineSpeakerDiarizationDestroyResult) OfflineSpeakerDiarizationDestroyResult = nullptr;
};

// The file sherpa_api() opens, found through the core's run path (the build's sherpa-onnx
// folder, or the installed core's own folder).
inline constexpr const char* kSherpaLibrary = "libsherpa-onnx-c-api.so";

// Opens `file` and resolves every function of SherpaApi. The error names the file and what the
// loader said, or the first function the library lacks. The library stays open.
Result<SherpaApi> open_sherpa_library(const std::string& file);

// The process's sherpa-onnx, opened on the first call (thread-safe); a failure is kept too,
// so every later caller gets the same error.
Result<const SherpaApi*> sherpa_api();

// Chooses the file the first sherpa_api() call opens instead of kSherpaLibrary; no effect
// after that call. For tests that run the core without the library.
void use_sherpa_library(std::string file);

}  // namespace orvelle::voiceprint
