// Bridge functions of the session store. Each opens the store on first use; while it cannot be
// opened they succeed without effect and return an empty or zero result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/codec.h"
#include "common/error.h"
#include "common/speaker_tag.h"
#include "storage/records.h"

namespace orvelle::api::storage {

// The records are the store's own.
using orvelle::storage::SearchHit;
using orvelle::storage::SegmentInfo;
using orvelle::storage::SessionInfo;
using orvelle::storage::TranscriptLine;

Result<int64_t> begin_session(std::string title);
Status end_session(int64_t id);
Result<std::vector<SessionInfo>> list_sessions(uint32_t limit);
Status rename_session(int64_t id, std::string title);
Status delete_session(int64_t id);
Status clear_history();
// The call's arguments are the line's fields (save_transcript_arguments).
Status save_transcript(TranscriptLine line);
Status delete_transcript(int64_t session_id, SpeakerTag tag, int32_t sentence_index);
// The lines as the interface's HistoryRow, which leaves out the session asked for.
Result<std::vector<TranscriptLine>> session_transcripts(int64_t session_id);
Result<std::vector<SearchHit>> search_transcript(std::string query, uint32_t limit);

Result<int64_t> create_segment(int64_t session_id, std::string title, int64_t start_ms);
Status close_segments(int64_t session_id, int64_t end_ms);
Result<std::vector<SegmentInfo>> list_segments(int64_t session_id);
Status rename_segment(int64_t id, std::string title);
Status delete_segment(int64_t id);
Status save_segment_summary(int64_t id, std::string summary, int64_t summarized_upto);

Result<uint32_t> pending_audio_count(SpeakerTag tag);

// Whether the store can be opened (it is opened if it was not): false while every call above
// answers without effect, so the interface can say so before a meeting starts.
bool store_available();

// The program is ending: the store, when it is open, writes its log back into the database
// file, so that the file alone holds everything (the host ends without exit handlers).
Status write_back_log();

// The arguments of api::storage::save_transcript, in the call's order: the members of the line.
inline constexpr auto save_transcript_arguments = std::make_tuple(
    field("sessionId", &TranscriptLine::session_id), field("tag", &TranscriptLine::tag),
    field("sentenceIndex", &TranscriptLine::sentence_index), field("timeMs", &TranscriptLine::time_ms),
    field("original", &TranscriptLine::original), field("translation", &TranscriptLine::translation),
    field("speakerId", &TranscriptLine::speaker_id), field("speakerName", &TranscriptLine::speaker_name),
    field("localLabel", &TranscriptLine::local_label));

}  // namespace orvelle::api::storage

namespace orvelle {

template <>
struct RecordTraits<api::storage::SessionInfo> {
  using R = api::storage::SessionInfo;
  static constexpr const char* name = "SessionInfo";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("title", &R::title), field("startedAt", &R::started_at),
                      field("endedAt", &R::ended_at), field("count", &R::count));
};

// A line as api::storage::session_transcripts returns it.
template <>
struct RecordTraits<api::storage::TranscriptLine> {
  using R = api::storage::TranscriptLine;
  static constexpr const char* name = "HistoryRow";
  static constexpr auto fields = std::make_tuple(
      field("source", &R::tag), field("sentenceIndex", &R::sentence_index), field("timeMs", &R::time_ms),
      field("original", &R::original), field("translation", &R::translation), field("speakerId", &R::speaker_id),
      field("speakerName", &R::speaker_name), field("localLabel", &R::local_label));
};

template <>
struct RecordTraits<api::storage::SearchHit> {
  using R = api::storage::SearchHit;
  static constexpr const char* name = "SearchHit";
  static constexpr auto fields =
      std::make_tuple(field("sessionId", &R::session_id), field("title", &R::title), field("startedAt", &R::started_at),
                      field("source", &R::source), field("speakerName", &R::speaker_name), field("timeMs", &R::time_ms),
                      field("original", &R::original));
};

template <>
struct RecordTraits<api::storage::SegmentInfo> {
  using R = api::storage::SegmentInfo;
  static constexpr const char* name = "SegmentInfo";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("sessionId", &R::session_id), field("seq", &R::seq),
                      field("title", &R::title), field("startMs", &R::start_ms), field("endMs", &R::end_ms),
                      field("summary", &R::summary), field("summarizedUpto", &R::summarized_upto));
};

}  // namespace orvelle
