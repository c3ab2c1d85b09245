// Voice activity segmentation: an energy detector over 20 ms frames that tracks the noise floor.
// A segment opens at the first loud frame, stays open through pauses shorter than the hangover,
// closes after a longer silence with the trailing silence cut off, is dropped when too short and
// is cut when it grows too long.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvelle::diarize {

struct VoiceSegment {
  std::vector<float> samples;  // 16 kHz, from start_ms to end_ms, pauses included
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
};

class Vad {
 public:
  Vad();

  // Analyses every whole frame that `samples` completes (frames are assembled across calls) and
  // returns the segments they finished, in time order.
  std::vector<VoiceSegment> push(std::span<const float> samples);
  // Closes the open segment, if any. Samples still waiting for a whole frame stay where they are.
  std::optional<VoiceSegment> flush();

  bool in_speech() const { return in_speech_; }
  float noise_floor_db() const { return noise_floor_db_; }
  uint64_t frames_done() const { return frames_done_; }

 private:
  void analyse(std::vector<VoiceSegment>& out);
  // Emits the open speech as (seg_start_ms, voiced_end_ms) when long enough, else drops it.
  void emit(std::vector<VoiceSegment>& out);

  std::vector<float> frame_;
  std::vector<float> speech_;
  uint32_t frame_len_ = 320;
  uint64_t frames_done_ = 0;
  size_t voiced_len_ = 0;
  uint64_t seg_start_ms_ = 0;
  uint64_t voiced_end_ms_ = 0;
  uint32_t frame_ms_ = 20;
  float threshold_db_ = 6.0f;
  uint32_t min_speech_ms_ = 500;
  uint32_t hangover_ms_ = 300;
  uint32_t max_segment_ms_ = 3000;
  float noise_floor_db_ = 0;
  uint32_t silence_ms_ = 0;
  bool floor_set_ = false;
  bool in_speech_ = false;
};

}  // namespace orvelle::diarize
