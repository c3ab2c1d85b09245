// The part of the sherpa-onnx C API (v1.13.4, libsherpa-onnx-c-api.so) that the core calls.
// Declarations and struct layouts match sherpa-onnx/c-api/c-api.h of that release exactly; do
// not mix in declarations of another version (later releases changed struct layouts).
#pragma once

#include <stdint.h>

// Default visibility keeps these declarations external even in a build that hides symbols by
// default. sherpa_library.h takes just their types, through decltype, and the functions themselves
// are looked up by name at run time. The macro is undefined again at the end of the header.
#define ORVELLE_SHERPA_API __attribute__((visibility("default")))

extern "C" {

ORVELLE_SHERPA_API const char* SherpaOnnxGetVersionStr();

// Opaque: handled through pointers alone, and owned by whoever created it until
// SherpaOnnxDestroyOnlineStream.
typedef struct SherpaOnnxOnlineStream SherpaOnnxOnlineStream;

ORVELLE_SHERPA_API void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* stream);
// The count `n` is a signed 32-bit number, so a caller with a size_t length must check its range
// first, as SherpaEmbedder::embed() does.
ORVELLE_SHERPA_API void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream* stream, int32_t sample_rate,
                                                             const float* samples, int32_t n);
// Comes after the last samples and before the readiness check, so that the extractor knows no more
// audio will follow.
ORVELLE_SHERPA_API void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream* stream);

// The strings are plain pointers, so the caller must keep their buffers alive while the extractor
// is created. Zero-initialise the struct before filling it in.
typedef struct SherpaOnnxSpeakerEmbeddingExtractorConfig {
  const char* model;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
} SherpaOnnxSpeakerEmbeddingExtractorConfig;

typedef struct SherpaOnnxSpeakerEmbeddingExtractor SherpaOnnxSpeakerEmbeddingExtractor;

// Failure can show as a null result; load_file() handles that as well as an exception.
ORVELLE_SHERPA_API const SherpaOnnxSpeakerEmbeddingExtractor* SherpaOnnxCreateSpeakerEmbeddingExtractor(
    const SherpaOnnxSpeakerEmbeddingExtractorConfig* config);
ORVELLE_SHERPA_API void SherpaOnnxDestroySpeakerEmbeddingExtractor(const SherpaOnnxSpeakerEmbeddingExtractor* p);
// The embedding comes back as a bare pointer, so this is the number of floats that may be read
// from it.
ORVELLE_SHERPA_API int32_t SherpaOnnxSpeakerEmbeddingExtractorDim(const SherpaOnnxSpeakerEmbeddingExtractor* p);
// The caller owns the stream. embed() makes a new one for each stretch of audio.
ORVELLE_SHERPA_API const SherpaOnnxOnlineStream* SherpaOnnxSpeakerEmbeddingExtractorCreateStream(
    const SherpaOnnxSpeakerEmbeddingExtractor* p);
// Zero means that the stream holds too little audio for an embedding.
ORVELLE_SHERPA_API int32_t SherpaOnnxSpeakerEmbeddingExtractorIsReady(const SherpaOnnxSpeakerEmbeddingExtractor* p,
                                                                      const SherpaOnnxOnlineStream* s);
// The array belongs to the caller and goes back through
// SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding, not free() or delete.
ORVELLE_SHERPA_API const float* SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(
    const SherpaOnnxSpeakerEmbeddingExtractor* p, const SherpaOnnxOnlineStream* s);
ORVELLE_SHERPA_API void SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(const float* v);

// Offline speaker diarization (pyannote segmentation, speaker embeddings, fast clustering).

typedef struct SherpaOnnxOfflineSpeakerSegmentationPyannoteModelConfig {
  const char* model;
} SherpaOnnxOfflineSpeakerSegmentationPyannoteModelConfig;

typedef struct SherpaOnnxOfflineSpeakerSegmentationModelConfig {
  SherpaOnnxOfflineSpeakerSegmentationPyannoteModelConfig pyannote;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
} SherpaOnnxOfflineSpeakerSegmentationModelConfig;

// A positive num_clusters fixes the number of speakers and threshold is then ignored; otherwise
// threshold decides how readily voices are merged.
typedef struct SherpaOnnxFastClusteringConfig {
  int32_t num_clusters;
  float threshold;
} SherpaOnnxFastClusteringConfig;

// The nested structs are held by value, so a field added to one of them shifts everything after it
// and breaks the match with the library.
typedef struct SherpaOnnxOfflineSpeakerDiarizationConfig {
  SherpaOnnxOfflineSpeakerSegmentationModelConfig segmentation;
  SherpaOnnxSpeakerEmbeddingExtractorConfig embedding;
  SherpaOnnxFastClusteringConfig clustering;
  // Both are in seconds: speech shorter than min_duration_on is dropped, and a gap shorter than
  // min_duration_off is closed.
  float min_duration_on;
  float min_duration_off;
} SherpaOnnxOfflineSpeakerDiarizationConfig;

typedef struct SherpaOnnxOfflineSpeakerDiarization SherpaOnnxOfflineSpeakerDiarization;
typedef struct SherpaOnnxOfflineSpeakerDiarizationResult SherpaOnnxOfflineSpeakerDiarizationResult;

// Times are in seconds from the start of the processed samples.
typedef struct SherpaOnnxOfflineSpeakerDiarizationSegment {
  float start;
  float end;
  int32_t speaker;
} SherpaOnnxOfflineSpeakerDiarizationSegment;

ORVELLE_SHERPA_API const SherpaOnnxOfflineSpeakerDiarization* SherpaOnnxCreateOfflineSpeakerDiarization(
    const SherpaOnnxOfflineSpeakerDiarizationConfig* config);
ORVELLE_SHERPA_API void SherpaOnnxDestroyOfflineSpeakerDiarization(const SherpaOnnxOfflineSpeakerDiarization* sd);
// The samples given to SherpaOnnxOfflineSpeakerDiarizationProcess must already be at this rate.
ORVELLE_SHERPA_API int32_t SherpaOnnxOfflineSpeakerDiarizationGetSampleRate(
    const SherpaOnnxOfflineSpeakerDiarization* sd);
ORVELLE_SHERPA_API int32_t SherpaOnnxOfflineSpeakerDiarizationResultGetNumSpeakers(
    const SherpaOnnxOfflineSpeakerDiarizationResult* r);
ORVELLE_SHERPA_API int32_t SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments(
    const SherpaOnnxOfflineSpeakerDiarizationResult* r);
// Returns an array without a length; SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments on
// the same result gives it. The array is released separately from the result, with
// SherpaOnnxOfflineSpeakerDiarizationDestroySegment.
ORVELLE_SHERPA_API const SherpaOnnxOfflineSpeakerDiarizationSegment*
SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime(const SherpaOnnxOfflineSpeakerDiarizationResult* r);
ORVELLE_SHERPA_API void SherpaOnnxOfflineSpeakerDiarizationDestroySegment(
    const SherpaOnnxOfflineSpeakerDiarizationSegment* s);
ORVELLE_SHERPA_API const SherpaOnnxOfflineSpeakerDiarizationResult* SherpaOnnxOfflineSpeakerDiarizationProcess(
    const SherpaOnnxOfflineSpeakerDiarization* sd, const float* samples, int32_t n);
ORVELLE_SHERPA_API void SherpaOnnxOfflineSpeakerDiarizationDestroyResult(
    const SherpaOnnxOfflineSpeakerDiarizationResult* r);

}  // extern "C"

#undef ORVELLE_SHERPA_API
