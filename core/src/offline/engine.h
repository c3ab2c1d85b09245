// The offline diarization engine: sherpa-onnx's offline speaker diarization with the pyannote
// segmentation model, the speaker model and fast clustering, created once per process and
// shared by every caller, one diarization at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common/error.h"
#include "offline/final_segment.h"

namespace orvelle::offline {

// One segment as the engine gives it.
struct EngineSegment {
  float start_s = 0;
  float end_s = 0;
  int32_t speaker = 0;  // the engine's speaker index
};

struct EngineResult {
  int32_t num_speakers = 0;
  int32_t num_segments = 0;
  std::vector<EngineSegment> segments;  // sorted by start
};

// One engine; not thread-safe (its cell serialises the calls).
class Engine {
 public:
  virtual ~Engine() = default;
  // The sample rate the segmentation model expects (0 or less: it does not say).
  virtual int32_t sample_rate() const = 0;
  // Diarizes 16 kHz mono samples. May throw when the model run fails.
  virtual Result<EngineResult> process(std::span<const float> samples) = 0;
};

// sherpa-onnx's engine for the two model files, both checked first (sherpa-onnx ends the process
// on some malformed models). Fails with "create offline speaker diarization".
Result<std::unique_ptr<Engine>> create_sherpa_engine(const std::filesystem::path& segmentation_model,
                                                     const std::filesystem::path& speaker_model);

// The engine of the configured models: the segmentation model (downloaded when missing), the
// speaker model (likewise; its errors unchanged), then create_sherpa_engine.
Result<std::unique_ptr<Engine>> create_engine();

// Start-sorted engine segments as final segments: segments whose end is not after their start
// are dropped; engine speakers are renumbered 0, 1, 2, … in order of first appearance; times
// become milliseconds (negative starts at 0, truncated, saturating).
std::vector<FinalSegment> to_final_segments(std::span<const EngineSegment> sorted);

using EngineFactory = std::function<Result<std::unique_ptr<Engine>>()>;

// A cell that keeps the first engine a creation gives for good. A failed creation stores nothing,
// so the next call tries again. Creations take turns (one download at a time) outside the
// engine's lock; each diarization holds the engine's lock for its whole run. An exception out of
// a diarization poisons the lock: later calls fail with "offline diarizer lock".
class EngineCell {
 public:
  explicit EngineCell(EngineFactory factory) : factory_(std::move(factory)) {}
  EngineCell(const EngineCell&) = delete;
  EngineCell& operator=(const EngineCell&) = delete;

  Result<std::vector<FinalSegment>> process(std::span<const float> samples);
  bool created() const;

 private:
  Engine* engine() const;
  Status create();

  EngineFactory factory_;
  std::mutex create_mu_;         // one creation at a time
  mutable std::mutex slot_mu_;   // guards engine_ (set once), held briefly
  std::unique_ptr<Engine> engine_;
  std::mutex run_mu_;            // held for one diarization
  bool poisoned_ = false;        // under run_mu_
};

// Diarizes with the process-wide engine (created by the first call that succeeds, and may
// download both models). Blocking.
Result<std::vector<FinalSegment>> process_cached(std::span<const float> samples);

}  // namespace orvelle::offline
