/*
 * Turns a stream of audio samples into speaker-labelled events. Samples pass through vad_, which
 * yields voice segments; label() has embedder_ make an embedding of each and identifier_ name its
 * speaker. identify_samples takes the same last two steps without the segmenting, so both paths
 * share the identifier's state.
 */
#include "diarize/diarizer.h"

#include "common/diag.h"
#include "diarize/flags.h"
#include "offline/engine.h"
#include "voiceprint/model_file.h"

namespace orvelle::diarize {

Diarizer::Diarizer(const std::vector<EnrolledSpeaker>& roster, std::unique_ptr<SpeakerEmbedder> embedder)
    : Diarizer(roster, std::move(embedder), Thresholds::for_model(voiceprint::current_model_file())) {}

// The embedder is tested before it is moved from, which relies on identifier_ being declared ahead
// of embedder_ in the class. With the model missing, the identifier starts with an empty roster.
Diarizer::Diarizer(const std::vector<EnrolledSpeaker>& roster, std::unique_ptr<SpeakerEmbedder> embedder,
                   Thresholds thresholds)
    : identifier_(thresholds, embedder && embedder->missing_model() ? std::vector<EnrolledSpeaker>{} : roster),
      embedder_(std::move(embedder)),
      final_deps_{offline::process_cached, [] { return load_roster(); }} {
  if (!matches_voiceprints()) diag("[voiceprint] without the speaker model no voice is matched against voiceprints");
}

std::vector<DiarEvent> Diarizer::push(std::span<const float> samples) { return label(vad_.push(samples)); }

// Call at the end of the stream, to label a segment vad_ still holds.
std::vector<DiarEvent> Diarizer::flush() {
  std::vector<VoiceSegment> segments;
  if (auto s = vad_.flush()) segments.push_back(std::move(*s));
  return label(std::move(segments));
}

std::optional<Identity> Diarizer::identify_samples(std::span<const float> samples) {
  if (samples.empty()) return std::nullopt;
  const std::vector<float> e = embedder_->embed(samples);
  if (e.empty()) return std::nullopt;
  return identifier_.identify(e);
}

void Diarizer::set_roster(const std::vector<EnrolledSpeaker>& roster) {
  // Otherwise the new roster is ignored, keeping the constructor's empty one from being filled
  // later.
  if (matches_voiceprints()) identifier_.set_roster(roster);
}

std::vector<DiarEvent> Diarizer::label(std::vector<VoiceSegment> segments) {
  std::vector<DiarEvent> events;
  for (auto& seg : segments) {
    const uint64_t dur = seg.end_ms - seg.start_ms;
    const std::vector<float> e = embedder_->embed(seg.samples);
    if (e.empty()) {
      if (diar_log()) diag("[diar] skipped " + std::to_string(dur) + " ms region (embedding not ready)");
      // The segment is dropped, not queued for a retry.
      continue;
    }
    Identity id = identifier_.identify(e);
    if (diar_log()) {
      diag("[diar] " + id.id + " score=" + two_decimals(id.score) + " dur=" + std::to_string(dur) +
           "ms matched=" + (id.matched ? "true" : "false"));
    }
    // The strings are moved out here, so the log line above must come first.
    events.push_back({std::move(id.id), std::move(id.name), seg.start_ms, seg.end_ms, id.score, id.matched, false});
  }
  return events;
}

}  // namespace orvelle::diarize
