/*
 * Forwards the interface's session, transcript, segment and pending-audio requests to the store,
 * keeping no state of its own. Nearly every function asks st::ensure() for the store again, so
 * none relies on an earlier call having opened it; write_back_log alone takes st::current().
 * Errors from the store go back to the caller. The ids that begin_session and create_segment
 * return are what the later calls take. register_storage publishes the functions under their
 * bridge names.
 */
#include "api/storage_calls.h"

#include "api/register.h"
#include "common/utf8.h"
#include "storage/storage.h"

namespace orvelle::api::storage {
namespace st = orvelle::storage;

Result<int64_t> begin_session(std::string title) {
  st::Storage* s = st::ensure();
  // Without a store the caller gets 0 as the id, not an error, so a successful result alone does
  // not prove that a session was created.
  if (s == nullptr) return int64_t{0};
  return s->begin_session(title);
}

Status end_session(int64_t id) {
  st::Storage* s = st::ensure();
  // A default Status means success. The same fallback serves the other calls that return no data.
  return s ? s->end_session(id) : Status{};
}

Result<std::vector<SessionInfo>> list_sessions(uint32_t limit) {
  st::Storage* s = st::ensure();
  if (s == nullptr) return std::vector<SessionInfo>{};
  return s->list_sessions(limit);
}

Status rename_session(int64_t id, std::string title) {
  st::Storage* s = st::ensure();
  return s ? s->rename_session(id, title) : Status{};
}

Status delete_session(int64_t id) {
  st::Storage* s = st::ensure();
  return s ? s->delete_session(id) : Status{};
}

Status clear_history() {
  st::Storage* s = st::ensure();
  return s ? s->clear_history() : Status{};
}

Status save_transcript(TranscriptLine line) {
  st::Storage* s = st::ensure();
  return s ? s->save_transcript(line) : Status{};
}

Status delete_transcript(int64_t session_id, SpeakerTag tag, int32_t sentence_index) {
  st::Storage* s = st::ensure();
  return s ? s->delete_transcript(session_id, tag, sentence_index) : Status{};
}

Result<std::vector<TranscriptLine>> session_transcripts(int64_t session_id) {
  st::Storage* s = st::ensure();
  // An empty list can mean a session without lines or no store at all; store_available tells the
  // two apart.
  if (s == nullptr) return std::vector<TranscriptLine>{};
  return s->session_transcripts(session_id);
}

Result<std::vector<SearchHit>> search_transcript(std::string query, uint32_t limit) {
  st::Storage* s = st::ensure();
  if (s == nullptr) return std::vector<SearchHit>{};
  // The view points into query, which lives until this function returns, so no copy is needed. For
  // example, "  budget " is searched as "budget".
  const std::string_view trimmed = trim_unicode(query);
  // A query of nothing but white space ends here with no hits and never becomes a search. The
  // store has already been opened by then.
  if (trimmed.empty()) return std::vector<SearchHit>{};
  return s->search_transcript(trimmed, limit);
}

Result<int64_t> create_segment(int64_t session_id, std::string title, int64_t start_ms) {
  st::Storage* s = st::ensure();
  if (s == nullptr) return int64_t{0};
  return s->create_segment(session_id, title, start_ms);
}

Status close_segments(int64_t session_id, int64_t end_ms) {
  st::Storage* s = st::ensure();
  return s ? s->close_segments(session_id, end_ms) : Status{};
}

Result<std::vector<SegmentInfo>> list_segments(int64_t session_id) {
  st::Storage* s = st::ensure();
  if (s == nullptr) return std::vector<SegmentInfo>{};
  return s->list_segments(session_id);
}

Status rename_segment(int64_t id, std::string title) {
  st::Storage* s = st::ensure();
  return s ? s->rename_segment(id, title) : Status{};
}

Status delete_segment(int64_t id) {
  st::Storage* s = st::ensure();
  return s ? s->delete_segment(id) : Status{};
}

Status save_segment_summary(int64_t id, std::string summary, int64_t summarized_upto) {
  st::Storage* s = st::ensure();
  return s ? s->save_segment_summary(id, summary, summarized_upto) : Status{};
}

Result<uint32_t> pending_audio_count(SpeakerTag tag) {
  st::Storage* s = st::ensure();
  if (s == nullptr) return uint32_t{0};
  // The store is asked by the channel's text form, not by the enum value.
  auto n = s->pending_audio_count(tag_text(tag));
  // The store's count has its own result type, so the error is moved out and wrapped again for
  // this function's Result.
  if (!n) return std::move(n).error();
  return static_cast<uint32_t>(*n);
}

bool store_available() { return st::ensure() != nullptr; }

Status write_back_log() {
  st::Storage* s = st::current();  // nothing to write back in a store that was never opened
  return s ? s->write_back_log() : Status{};
}

}  // namespace orvelle::api::storage

namespace orvelle::api {

void register_storage(bridge::Registry& r) {
  namespace s = storage;
  r.add("api::storage::begin_session", {"title"}, &s::begin_session);
  r.add("api::storage::end_session", {"id"}, &s::end_session);
  r.add("api::storage::list_sessions", {"limit"}, &s::list_sessions);
  r.add("api::storage::rename_session", {"id", "title"}, &s::rename_session);
  r.add("api::storage::delete_session", {"id"}, &s::delete_session);
  r.add("api::storage::clear_history", {}, &s::clear_history);
  // The names come from the line's field list, so the caller passes sessionId, tag and the rest as
  // separate arguments, not one nested record. The channel is called "tag" here but "source" in
  // the HistoryRow that session_transcripts returns.
  r.add("api::storage::save_transcript", s::save_transcript_arguments, &s::save_transcript);
  r.add("api::storage::delete_transcript", {"sessionId", "tag", "sentenceIndex"}, &s::delete_transcript);
  r.add("api::storage::session_transcripts", {"sessionId"}, &s::session_transcripts);
  r.add("api::storage::search_transcript", {"query", "limit"}, &s::search_transcript);
  r.add("api::storage::create_segment", {"sessionId", "title", "startMs"}, &s::create_segment);
  // Names are listed in the order of the C++ parameters. Both of these are int64_t, so swapping
  // them would still compile and would exchange the session with the time.
  r.add("api::storage::close_segments", {"sessionId", "endMs"}, &s::close_segments);
  r.add("api::storage::list_segments", {"sessionId"}, &s::list_segments);
  r.add("api::storage::rename_segment", {"id", "title"}, &s::rename_segment);
  r.add("api::storage::delete_segment", {"id"}, &s::delete_segment);
  r.add("api::storage::save_segment_summary", {"id", "summary", "summarizedUpto"}, &s::save_segment_summary);
  r.add("api::storage::pending_audio_count", {"tag"}, &s::pending_audio_count);
  r.add("api::storage::store_available", {}, &s::store_available);
  r.add("api::storage::write_back_log", {}, &s::write_back_log);
}

}  // namespace orvelle::api
