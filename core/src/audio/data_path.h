// What a capture stream does with each buffer: float conversion, down-mix, 16 kHz, echo
// cancellation and bleed check for the microphone, hand-offs and level reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "aec/bleed.h"
#include "aec/echo_canceller.h"
#include "aec/ring.h"
#include "audio/device.h"
#include "audio/level.h"
#include "audio/session_clock.h"
#include "common/error.h"
#include "common/speaker_tag.h"
#include "resample/resampler.h"

namespace orvelle::audio {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Where processed audio goes, each chunk with the place of its first sample on the session clock
// (samples). Called on the audio layer's thread with no lock of capture held.
struct Outputs {
  std::function<void(SpeakerTag, std::vector<uint8_t>, uint64_t)> feed_audio;  // recognition, PCM16 chunks
  std::function<void(SpeakerTag, std::span<const float>, uint64_t)> diarize;   // speaker recognition, 16 kHz floats

  // stream::feed_audio and diarize::feed.
  static Outputs standard();
};

// What every capture state of one capture controller shares.
struct DataPathDeps {
  Outputs outputs = Outputs::standard();
  std::shared_ptr<aec::Rings> rings = aec::process_rings();
  bool aec_enabled = true;
  SteadyClock clock = [] { return std::chrono::steady_clock::now(); };
  std::chrono::nanoseconds level_interval = std::chrono::milliseconds(33);
  // The bleed detector; a microphone chunk at kBleedThreshold or above is withheld.
  std::function<float(const aec::Rings&)> bleed = aec::bleed_correlation;
  // Places the chunks on the session clock; must outlive the capture states.
  SessionClock* session_clock = &process_session_clock();
};

// The capture state of one stream. Owned by the stream's data callback and touched only by the
// layer's thread for that stream, so it has no lock.
class CaptureState {
 public:
  // Fails with the resampler's error ("resampler: …").
  static Result<std::unique_ptr<CaptureState>> create(SpeakerTag tag, const StreamConfig& config, LevelSinkRef sink,
                                                      const DataPathDeps& deps);

  // The data callback.
  void on_buffer(const InputBuffer& buffer);

  SpeakerTag tag() const { return tag_; }

 private:
  CaptureState(SpeakerTag tag, const StreamConfig& config, LevelSinkRef sink, const DataPathDeps& deps,
               resample::Resampler16k resampler);
  void report_level(std::span<const float> out);
  // The session-clock place of the next `samples` samples.
  uint64_t place(size_t samples);

  SpeakerTag tag_;
  uint32_t sample_rate_;
  uint16_t channels_;
  LevelSinkRef sink_;
  Outputs outputs_;
  std::shared_ptr<aec::Rings> rings_;
  SteadyClock clock_;
  std::chrono::nanoseconds level_interval_;
  std::chrono::steady_clock::time_point last_level_;
  std::function<float(const aec::Rings&)> bleed_;
  SessionClock* session_clock_;
  bool first_buffer_ = true;  // the next chunk is the stream's first on the session clock
  resample::Resampler16k resampler_;
  std::optional<aec::EchoCanceller> canceller_;  // the microphone's only
  std::vector<float> f32_;                       // reused between buffers
};

// End time of a system-audio buffer of `samples` interleaved samples starting at t_ns. A rate of 0
// counts as 1, and so does a channel count of 0.
int64_t buffer_end_ns(int64_t t_ns, size_t samples, uint16_t channels, uint32_t rate);

// Root mean square of the samples, capped at 1; 0 for none.
float chunk_level(std::span<const float> samples);

}  // namespace orvelle::audio
