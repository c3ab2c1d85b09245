// The live diarizer of one channel: voice activity segmentation, a speaker embedder and the
// identifier. Owned and used by its diarizer thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "diarize/diarizer_embedder.h"
#include "diarize/identifier.h"
#include "diarize/roster.h"
#include "diarize/vad.h"
#include "offline/final_segment.h"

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

// Offline diarization of a stretch of 16 kHz samples (offline::process_cached in production).
using OfflineDiarize = std::function<Result<std::vector<offline::FinalSegment>>(std::span<const float>)>;

// What the end-of-session pass reads besides the audio; tests swap in fakes.
struct FinalPassDeps {
  OfflineDiarize diarize;                                   // default: offline::process_cached
  std::function<std::vector<EnrolledSpeaker>()> load_roster;  // default: diarize::load_roster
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
  // Replaces the templates; clusters and their ids stay. Without the speaker model (a stand-in
  // embedder) there are no templates: voices are only told apart, never named.
  void set_roster(const std::vector<EnrolledSpeaker>& roster);
  bool matches_voiceprints() const { return !embedder_->missing_model(); }

  // The whole session again, offline, as final events; empty when the pass is not available or
  // finds nothing. Blocks for the whole pass.
  std::vector<DiarEvent> final_pass(std::span<const float> samples);
  void set_final_pass_deps(FinalPassDeps deps) { final_deps_ = std::move(deps); }

  // Live enrolment of a heard speaker: the label's last embedding, after renaming a template
  // that resembles it (0.8) or appending a template under the name; none when the label has no
  // embedding, the name's first template is another voice (below 0.5), or the speaker model is
  // missing.
  std::optional<std::vector<float>> enroll(const std::string& label, const std::string& name);
  // Range enrolment of embedding `w`: blends it into the name's first template (0.5 or more
  // alike) or appends a template; false for an empty `w`, a different voice or a missing
  // speaker model.
  bool enroll_embedding(const std::string& name, std::span<const float> w);

  SpeakerEmbedder& embedder() { return *embedder_; }
  Identifier& identifier() { return identifier_; }
  const Identifier& identifier() const { return identifier_; }
  const Vad& vad() const { return vad_; }

 private:
  std::vector<DiarEvent> label(std::vector<VoiceSegment> segments);

  Vad vad_;
  Identifier identifier_;
  std::unique_ptr<SpeakerEmbedder> embedder_;
  FinalPassDeps final_deps_;
};

}  // namespace orvelle::diarize
