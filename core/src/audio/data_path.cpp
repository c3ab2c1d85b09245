/*
 * Turns each captured buffer into 16 kHz mono chunks and passes them on. System audio goes to the
 * reference ring, the diarizer and recognition; microphone audio goes to the mic ring, through the
 * canceller and, unless it is judged to be loudspeaker sound, to recognition. The rings are where
 * the channels meet, since the bleed check reads them while handling the microphone.
 */
#include "audio/data_path.h"

#include <cmath>
#include <limits>
#include <utility>

#include "common/diag.h"
#include "diarize/diarize_feed.h"
#include "resample/convert.h"
#include "stream/audio_feed.h"

namespace orvelle::audio {

Outputs Outputs::standard() {
  return {[](SpeakerTag tag, std::vector<uint8_t> chunk, uint64_t at) { stream::feed_audio(tag, std::move(chunk), at); },
          [](SpeakerTag tag, std::span<const float> samples, uint64_t at) { diarize::feed(tag, samples, at); }};
}

// 960 samples in 2 channels at 48000 Hz are 480 frames, so the end is t_ns + 10,000,000. A 32-bit
// frame count times 10^9 still fits int64_t; only the final addition can overflow, and it then
// yields the largest value.
int64_t buffer_end_ns(int64_t t_ns, size_t samples, uint16_t channels, uint32_t rate) {
  const uint32_t frames = static_cast<uint32_t>(samples) / (channels == 0 ? 1u : channels);
  const int64_t span_ns = static_cast<int64_t>(frames) * 1'000'000'000 / static_cast<int64_t>(rate == 0 ? 1 : rate);
  int64_t end;
  if (__builtin_add_overflow(t_ns, span_ns, &end)) return std::numeric_limits<int64_t>::max();
  return end;
}

// For 0.6 and 0.8 the mean square is 0.5 and the level about 0.71. The early return avoids
// dividing by zero.
float chunk_level(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  for (float s : samples) sum += s * s;
  const float level = std::sqrt(sum / static_cast<float>(samples.size()));
  return level > 1.0f ? 1.0f : level;
}

Result<std::unique_ptr<CaptureState>> CaptureState::create(SpeakerTag tag, const StreamConfig& config,
                                                           LevelSinkRef sink, const DataPathDeps& deps) {
  auto resampler = resample::Resampler16k::create(config.sample_rate);
  if (!resampler) return std::move(resampler).error();
  return std::unique_ptr<CaptureState>(new CaptureState(tag, config, std::move(sink), deps, std::move(*resampler)));
}

// last_level_ starts one interval in the past, so the first chunk is reported at once.
CaptureState::CaptureState(SpeakerTag tag, const StreamConfig& config, LevelSinkRef sink, const DataPathDeps& deps,
                           resample::Resampler16k resampler)
    : tag_(tag),
      sample_rate_(config.sample_rate),
      channels_(config.channels),
      sink_(std::move(sink)),
      outputs_(deps.outputs),
      rings_(deps.rings),
      clock_(deps.clock),
      level_interval_(deps.level_interval),
      last_level_(deps.clock() - deps.level_interval),
      bleed_(deps.bleed),
      session_clock_(deps.session_clock),
      resampler_(std::move(resampler)) {
  if (tag_ == SpeakerTag::SelfSpeaker) canceller_.emplace(rings_, deps.aec_enabled);
}

void CaptureState::on_buffer(const InputBuffer& buffer) {
  f32_.clear();
  std::visit([&](const auto& s) { resample::append_f32(s, f32_); }, buffer.samples);
  const int64_t t = buffer.capture_ns;
  const std::vector<float> mono = resample::downmix_to_mono(f32_, channels_);

  std::vector<float> out;
  // A failed or empty result returns before place(), so it takes no time on the session clock and
  // first_buffer_ stays set.
  if (Status st = resampler_.process(mono, out); !st) {
    diag("resample error: " + st.error().message());
    return;
  }
  if (out.empty()) return;

  bool to_recognition = true;
  uint64_t at = 0;
  if (tag_ == SpeakerTag::Others) {
    at = place(out.size());
    // The end time comes from the buffer as delivered, with its own rate and channels, not from
    // the resampled chunk.
    rings_->reference.push(out, buffer_end_ns(t, buffer.size(), channels_, sample_rate_));
    if (outputs_.diarize) outputs_.diarize(tag_, out, at);
  } else {
    // Pushed before cancellation, so the ring holds the microphone as captured.
    rings_->mic.push(out);
    if (canceller_) out = canceller_->process(out, t);
    if (out.empty()) return;
    // A chunk withheld as loudspeaker sound still takes its time on the clock.
    at = place(out.size());
    // Written as a negated >= so that a NaN correlation lets the chunk through. A withheld chunk
    // still reaches report_level().
    to_recognition = !(bleed_(*rings_) >= aec::kBleedThreshold);
  }
  if (to_recognition && outputs_.feed_audio) outputs_.feed_audio(tag_, resample::to_i16_bytes(out), at);
  report_level(out);
}

uint64_t CaptureState::place(size_t samples) {
  if (session_clock_ == nullptr) return 0;
  return session_clock_->take(tag_, samples, std::exchange(first_buffer_, false), clock_());
}

// Chunks inside the interval are skipped, not averaged: at 33 ms, chunks at 0, 10, 20, 30 and 40
// ms give reports at 0 and 40.
void CaptureState::report_level(std::span<const float> out) {
  const auto now = clock_();
  if (now - last_level_ < level_interval_) return;
  last_level_ = now;
  if (sink_) sink_->add({tag_, chunk_level(out)});
}

}  // namespace orvelle::audio
