// Bridge functions of live speaker recognition: the diarizer of a channel, its requests, and the
// active speaker groups.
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

}  // namespace orvelle::api::diarize

namespace orvelle::bridge {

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
struct RecordTraits<api::diarize::SpeakerMatch> {
  using R = api::diarize::SpeakerMatch;
  static constexpr const char* name = "SpeakerMatch";
  static constexpr auto fields =
      std::make_tuple(field("speakerId", &R::speaker_id), field("speakerName", &R::speaker_name),
                      field("score", &R::score), field("matched", &R::matched));
};

}  // namespace orvelle::bridge
