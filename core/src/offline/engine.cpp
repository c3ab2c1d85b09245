/*
 * Runs offline diarizations on one engine that is created on demand and then kept. A call to
 * process_cached goes to EngineCell::process, which creates the engine through the factory if
 * there is none, runs it, and turns its segments into final ones. Creation holds create_mu_ and
 * takes slot_mu_ inside it only for short reads and the store. A run holds run_mu_ alone, so a
 * long diarization does not block created().
 */
#include "offline/engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "common/diag.h"
#include "offline/segmentation_model.h"
#include "voiceprint/model_file.h"

namespace orvelle::offline {
namespace {

constexpr int32_t kExpectedRate = 16000;

uint64_t to_ms(float seconds) {
  const float ms = std::max(seconds, 0.0f) * 1000.0f;
  // std::max returns its first argument when that is NaN, so NaN gets this far.
  if (!(ms >= 0.0f)) return 0;  // NaN
  // Converting a float of 2^64 or more to uint64_t is undefined, hence the cap before the cast.
  if (ms >= 18446744073709551616.0f) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ms);
}

}  // namespace

std::vector<FinalSegment> to_final_segments(std::span<const EngineSegment> sorted) {
  std::vector<FinalSegment> out;
  std::map<int32_t, int32_t> numbers;
  for (const auto& s : sorted) {
    // Written as a negation so that a NaN time drops the segment too.
    if (!(s.end_s > s.start_s)) continue;
    // The size is read before the insertion, so the first speaker gets 0: engine speakers 7, 3, 7
    // become 0, 1, 0. Dropped segments use up no number.
    auto [it, fresh] = numbers.try_emplace(s.speaker, static_cast<int32_t>(numbers.size()));
    out.push_back({to_ms(s.start_s), to_ms(s.end_s), it->second});
  }
  return out;
}

Result<std::unique_ptr<Engine>> create_engine() {
  // Nobody asked for the engine: a failed download is not tried again before its back-off.
  auto segmentation = ensure_segmentation_model({}, voiceprint::ModelRequest::Background);
  if (!segmentation) return std::move(segmentation).error();
  auto speaker = voiceprint::ensure_model(voiceprint::ModelRequest::Background);
  if (!speaker) return std::move(speaker).error();
  return create_sherpa_engine(*segmentation, *speaker);
}

// The pointer may be used after the lock is released because engine_, once set, is never replaced
// or reset while the cell lives.
Engine* EngineCell::engine() const {
  std::lock_guard lock(slot_mu_);
  return engine_.get();
}

bool EngineCell::created() const { return engine() != nullptr; }

Status EngineCell::create() {
  std::lock_guard lock(create_mu_);
  // A caller that waited for another's creation finds the engine here and does not run the factory
  // again.
  if (engine() != nullptr) return {};
  auto made = factory_();
  if (!made) return std::move(made).error();
  std::unique_ptr<Engine> e = std::move(*made);
  if (!e) return Error("create offline speaker diarization");
  const int32_t rate = e->sample_rate();
  // A rate of 0 or less means the model states none and is accepted. On a mismatch the new engine
  // is dropped, so the next call creates one again.
  if (rate > 0 && rate != kExpectedRate) {
    return Error("segmentation model expects " + std::to_string(rate) + " Hz, got " + std::to_string(kExpectedRate) +
                 " Hz");
  }
  std::unique_ptr<Engine> loser;
  {
    std::lock_guard slot(slot_mu_);
    if (engine_) {
      loser = std::move(e);  // destroyed outside the lock
    } else {
      engine_ = std::move(e);
    }
  }
  return {};
}

Result<std::vector<FinalSegment>> EngineCell::process(std::span<const float> samples) {
  if (engine() == nullptr) {
    if (auto s = create(); !s) return std::move(s).error();
  }
  Engine* e = engine();
  if (e == nullptr) return Error("offline diarizer unavailable");
  std::lock_guard run(run_mu_);
  if (poisoned_) return Error("offline diarizer lock");
  if (samples.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return Error("too many samples").context("offline speaker diarization failed");
  }
  // A starting value only: a normal return from the engine replaces it, and both handlers return
  // errors of their own.
  Result<EngineResult> result = Error("offline speaker diarization failed");
  try {
    result = e->process(samples);
  } catch (const std::exception& ex) {
    // Only an exception poisons the cell. An error returned as a Result leaves the engine open to
    // later calls.
    poisoned_ = true;
    return Error(ex.what()).context("offline speaker diarization failed");
  } catch (...) {
    poisoned_ = true;
    return Error("offline speaker diarization failed");
  }
  if (!result) return std::move(result).error();
  diag("[diar-offline] " + std::to_string(result->num_speakers) + " speakers, " +
       std::to_string(result->num_segments) + " segments");
  return to_final_segments(result->segments);
}

Result<std::vector<FinalSegment>> process_cached(std::span<const float> samples) {
  static auto* cell = new EngineCell(create_engine);  // lives for the process; the engine is never destroyed
  return cell->process(samples);
}

}  // namespace orvelle::offline
