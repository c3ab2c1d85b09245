// Bridge functions of speaker recognition: the diarizer of a channel and its requests, the
// active speaker groups, enrolment, and the voiceprint library with its JSON backup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/codec.h"
#include "bridge/sink.h"
#include "common/error.h"
#include "common/speaker_tag.h"
#include "diarize/diarizer.h"

namespace orvelle::api::diarize {

struct DiarSegment {
  SpeakerTag tag = SpeakerTag::Others;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string speaker_id;
  std::optional<std::string> speaker_name;
  float score = 0;
  bool matched = false;
  bool is_final = false;
};

struct DiarMerge {
  std::string from;
  std::string to;
};

struct SpeakerMatch {
  std::string speaker_id;
  std::optional<std::string> speaker_name;
  float score = 0;
  bool matched = false;
};

// A window's offline segment: its times' low 32 bits and its speaker number.
struct WindowSegment {
  int32_t start_ms = 0;
  int32_t end_ms = 0;
  int32_t speaker = 0;
};

struct VoiceprintInfo {
  int64_t id = 0;
  std::string name;
  uint32_t dim = 0;  // floats decoded from the stored embedding
  std::string groups;
};

// Whether speaker recognition has its model. Without it the diarizers only tell voices apart
// and every enrolment is refused.
struct SpeakerModelStatus {
  bool ready = false;
  std::string model_path;              // where the model is looked for (model_location)
  std::optional<std::string> problem;  // why it cannot be used: the load's top message
};

DiarSegment to_segment(SpeakerTag tag, const orvelle::diarize::DiarEvent& e);

// Starts the channel's diarizer (replacing a running one); its segments arrive on `sink`, which
// ends when the diarizer ends.
Status start_diarization(SpeakerTag tag, bridge::Sink<DiarSegment> sink);
// Asks the diarizer to finish; returns before it has.
void stop_diarization(SpeakerTag tag);
// Relabels and merges since the last call; empty after 5 s without an answer.
std::vector<DiarMerge> take_diar_merges(SpeakerTag tag);
// The voice of a stretch, matched against the roster and the live clusters (which it updates).
// Start and end cross as unsigned 32-bit and are read as signed (a negative value counts as 0).
std::optional<SpeakerMatch> identify_speaker(SpeakerTag tag, uint32_t start_ms, uint32_t end_ms);
// The embedding of a stretch; none when it cannot be made or within 10 s.
std::optional<std::vector<float>> embed_range(SpeakerTag tag, uint32_t start_ms, uint32_t end_ms);
void set_active_speaker_groups(std::vector<std::string> groups);
// The stretch diarized offline on its own thread, in milliseconds of the session; empty on a
// failure or after 60 s. Start and end cross as unsigned 32-bit and are read as signed.
std::vector<WindowSegment> diarize_window(SpeakerTag tag, uint32_t start_ms, uint32_t end_ms);

// Enrolment. Live: the voice the diarizer last heard under `label`; nothing is reported.
void enroll_speaker(SpeakerTag tag, std::string label, std::string name);
// A stretch of the session; true once enrolled and stored.
bool enroll_speaker_range(SpeakerTag tag, int64_t start_ms, int64_t end_ms, std::string name);
// Samples handed over (16 kHz mono); the stored voiceprint's id, then every roster reloads.
Result<int64_t> enroll_voiceprint(std::string name, std::vector<float> samples);
// A recording of the default microphone (0 counts as 1 second, at most 30); likewise.
Result<int64_t> enroll_from_microphone(std::string name, uint32_t seconds);

// The voiceprint library and its backup.
// Loads the speaker model as a diarizer would (a missing one is downloaded unless a failed
// download is still backing off), then drops it.
SpeakerModelStatus speaker_model_status();

Result<std::vector<VoiceprintInfo>> list_voiceprints();
Status rename_voiceprint(int64_t id, std::string name);
Result<uint32_t> rename_voiceprint_by_name(std::string old_name, std::string new_name);
Status delete_voiceprint(int64_t id);
Status set_voiceprint_groups(int64_t id, std::string groups);
Result<std::string> export_voiceprints();
Result<uint32_t> import_voiceprints(std::string text);

}  // namespace orvelle::api::diarize

namespace orvelle {

template <>
struct RecordTraits<api::diarize::DiarSegment> {
  using R = api::diarize::DiarSegment;
  static constexpr const char* name = "DiarSegment";
  static constexpr auto fields =
      std::make_tuple(field("tag", &R::tag), field("startMs", &R::start_ms), field("endMs", &R::end_ms),
                      field("speakerId", &R::speaker_id), field("speakerName", &R::speaker_name),
                      field("score", &R::score), field("matched", &R::matched), field("isFinal", &R::is_final));
};

template <>
struct RecordTraits<api::diarize::DiarMerge> {
  using R = api::diarize::DiarMerge;
  static constexpr const char* name = "DiarMerge";
  static constexpr auto fields = std::make_tuple(field("from", &R::from), field("to", &R::to));
};

template <>
struct RecordTraits<api::diarize::WindowSegment> {
  using R = api::diarize::WindowSegment;
  static constexpr const char* name = "WindowSegment";
  static constexpr auto fields =
      std::make_tuple(field("startMs", &R::start_ms), field("endMs", &R::end_ms), field("speaker", &R::speaker));
};

template <>
struct RecordTraits<api::diarize::VoiceprintInfo> {
  using R = api::diarize::VoiceprintInfo;
  static constexpr const char* name = "VoiceprintInfo";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("name", &R::name), field("dim", &R::dim), field("groups", &R::groups));
};

template <>
struct RecordTraits<api::diarize::SpeakerModelStatus> {
  using R = api::diarize::SpeakerModelStatus;
  static constexpr const char* name = "SpeakerModelStatus";
  static constexpr auto fields =
      std::make_tuple(field("ready", &R::ready), field("modelPath", &R::model_path), field("problem", &R::problem));
};

template <>
struct RecordTraits<api::diarize::SpeakerMatch> {
  using R = api::diarize::SpeakerMatch;
  static constexpr const char* name = "SpeakerMatch";
  static constexpr auto fields =
      std::make_tuple(field("speakerId", &R::speaker_id), field("speakerName", &R::speaker_name),
                      field("score", &R::score), field("matched", &R::matched));
};

}  // namespace orvelle
