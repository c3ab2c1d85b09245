// The records that the store's reads return and the bridge passes on unchanged (field widths
// are the interface's: counts and times that the interface takes as 32-bit are cut to their low
// 32 bits when read).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/speaker_tag.h"

namespace orvelle::storage {

// One session with its number of transcript lines.
struct SessionInfo {
  int64_t id = 0;
  std::string title;
  int64_t started_at = 0;
  std::optional<int64_t> ended_at;
  int32_t count = 0;
};

// One transcript line, as it is saved and as it is read back (the interface's HistoryRow, with
// the session it belongs to). A save with an absent speaker field keeps what is stored.
struct TranscriptLine {
  int64_t session_id = 0;
  SpeakerTag tag = SpeakerTag::SelfSpeaker;
  int32_t sentence_index = 0;
  int32_t time_ms = 0;
  std::string original;
  std::string translation;
  std::optional<std::string> speaker_id;
  std::optional<std::string> speaker_name;
  std::optional<std::string> local_label;
};

// One line found by the search, with its session.
struct SearchHit {
  int64_t session_id = 0;
  std::string title;
  int64_t started_at = 0;
  SpeakerTag source = SpeakerTag::Others;
  std::optional<std::string> speaker_name;
  int32_t time_ms = 0;
  std::string original;
};

// One segment (chapter) of a session.
struct SegmentInfo {
  int64_t id = 0;
  int64_t session_id = 0;
  int64_t seq = 0;
  std::string title;
  int64_t start_ms = 0;
  std::optional<int64_t> end_ms;
  std::string summary;
  int64_t summarized_upto = 0;
};

}  // namespace orvelle::storage
