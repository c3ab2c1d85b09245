/*
 * Cuts the sample stream into 20 ms frames, compares each frame's energy with an adaptive noise
 * floor and gathers loud stretches into segments. Pushed samples fill a frame, each full frame is
 * analysed, and speech that ends or grows too long is emitted or dropped. Times come from the
 * count of analysed frames, so they run on across calls.
 */
#include "diarize/vad.h"

#include <algorithm>
#include <cmath>

namespace orvelle::diarize {

Vad::Vad() { frame_.reserve(frame_len_); }

std::vector<VoiceSegment> Vad::push(std::span<const float> samples) {
  std::vector<VoiceSegment> out;
  for (size_t i = 0; i < samples.size();) {
    const size_t take = std::min<size_t>(frame_len_ - frame_.size(), samples.size() - i);
    frame_.insert(frame_.end(), samples.begin() + static_cast<std::ptrdiff_t>(i),
                  samples.begin() + static_cast<std::ptrdiff_t>(i + take));
    i += take;
    if (frame_.size() == frame_len_) {
      analyse(out);
      frame_.clear();
    }
  }
  return out;
}

void Vad::analyse(std::vector<VoiceSegment>& out) {
  const uint64_t t = frames_done_ * frame_len_ * 1000 / 16000;
  float sum = 0;
  for (float x : frame_) sum += x * x;
  const float e = 10.0f * std::log10(sum / static_cast<float>(frame_len_) + 1e-12f);
  // The cap keeps a stream that opens with speech from hiding it: a first frame at -20 dB sets the
  // floor to -45, and -20 is above the -39 needed.
  if (!floor_set_) {
    noise_floor_db_ = std::min(e, -45.0f);
    floor_set_ = true;
  }
  const bool loud = e > noise_floor_db_ + threshold_db_;
  if (loud) {
    if (!in_speech_) {
      in_speech_ = true;
      speech_.clear();
      seg_start_ms_ = t;
    }
    speech_.insert(speech_.end(), frame_.begin(), frame_.end());
    voiced_len_ = speech_.size();
    voiced_end_ms_ = t + frame_ms_;
    silence_ms_ = 0;
    if (voiced_end_ms_ - seg_start_ms_ >= max_segment_ms_) {
      emit(out);
      speech_.clear();
      voiced_len_ = 0;
      // Speech stays open after a cut, so the next segment starts exactly where this one ended. If
      // only silence follows, start equals end and emit drops it.
      seg_start_ms_ = voiced_end_ms_;
    }
  } else if (in_speech_) {
    speech_.insert(speech_.end(), frame_.begin(), frame_.end());
    silence_ms_ += frame_ms_;
    if (silence_ms_ >= hangover_ms_) {
      // Cuts back to the last loud frame, so the samples match voiced_end_ms_.
      speech_.resize(voiced_len_);
      emit(out);
      in_speech_ = false;
      silence_ms_ = 0;
      voiced_len_ = 0;
    }
  } else {
    // The floor adapts only outside speech, by 5% a frame, so a long utterance cannot raise it.
    noise_floor_db_ = 0.95f * noise_floor_db_ + 0.05f * e;
  }
  ++frames_done_;
}

void Vad::emit(std::vector<VoiceSegment>& out) {
  if (voiced_end_ms_ > seg_start_ms_ && voiced_end_ms_ - seg_start_ms_ >= min_speech_ms_) {
    out.push_back({std::move(speech_), seg_start_ms_, voiced_end_ms_});
  }
  speech_ = {};
}

std::optional<VoiceSegment> Vad::flush() {
  if (!in_speech_) return std::nullopt;
  speech_.resize(voiced_len_);
  std::vector<VoiceSegment> out;
  emit(out);
  in_speech_ = false;
  silence_ms_ = 0;
  voiced_len_ = 0;
  if (out.empty()) return std::nullopt;
  return std::move(out.front());
}

}  // namespace orvelle::diarize
