// The live diarizer of one channel: voice activity segmentation, a speaker embedder and the
// identifier. Owned and used by its diarizer thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "diarize/embedder.h"
#include "diarize/identifier.h"
#include "diarize/roster.h"
#include "diarize/vad.h"

namespace orvelle::diarize {

// One labelled segment, in milliseconds of the diarizer's time base.
struct DiarEvent {
  std::string speaker_id;
  std::optional<std::string> speaker_name;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  float score = 0;
  bool matched = false;
  bool final = false;  // from the end-of-session pass
};

class Diarizer {
 public:
  // Thresholds follow the configured speaker model's file name.
  Diarizer(const std::vector<EnrolledSpeaker>& roster, std::unique_ptr<SpeakerEmbedder> embedder);
  Diarizer(const std::vector<EnrolledSpeaker>& roster, std::unique_ptr<SpeakerEmbedder> embedder,
           Thresholds thresholds);

  // Segments `samples` and labels every segment they finish; a segment whose embedding is not
  // ready gives no event.
  std::vector<DiarEvent> push(std::span<const float> samples);
  // Closes and labels the open segment, if any.
  std::vector<DiarEvent> flush();
  // Identifies a stretch exactly as a live segment would be (clusters change); none when the
  // samples or their embedding are empty.
  std::optional<Identity> identify_samples(std::span<const float> samples);
  // Replaces the templates; clusters and their ids stay.
  void set_roster(const std::vector<EnrolledSpeaker>& roster);

  // The whole session again, offline, as final events; empty when the pass is not available or
  // finds nothing. Blocks for the whole pass.
  std::vector<DiarEvent> final_pass(std::span<const float> samples);

  SpeakerEmbedder& embedder() { return *embedder_; }
  Identifier& identifier() { return identifier_; }
  const Identifier& identifier() const { return identifier_; }
  const Vad& vad() const { return vad_; }

 private:
  std::vector<DiarEvent> label(std::vector<VoiceSegment> segments);

  Vad vad_;
  Identifier identifier_;
  std::unique_ptr<SpeakerEmbedder> embedder_;
};

}  // namespace orvelle::diarize
