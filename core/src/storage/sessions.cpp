// Sessions, transcript lines and search.
#include <algorithm>
#include <unordered_set>

#include "common/clock.h"
#include "common/diag.h"
#include "storage/search_index.h"
#include "storage/storage.h"
#include "storage/transaction.h"

namespace orvelle::storage {

Result<int64_t> Storage::begin_session(std::string_view title) {
  std::lock_guard lock(mu_);
  auto st = db_.cached("INSERT INTO sessions(title, started_at) VALUES (?1, ?2)");
  if (!st) return std::move(st).error();
  (*st)->bind(1, title).bind(2, now_epoch_ms());
  if (auto s = (*st)->exec(); !s) return std::move(s).error();
  return db_.last_insert_rowid();
}

Status Storage::end_session(int64_t id) {
  std::lock_guard lock(mu_);
  auto st = db_.cached("UPDATE sessions SET ended_at = ?1 WHERE id = ?2");
  if (!st) return std::move(st).error();
  (*st)->bind(1, now_epoch_ms()).bind(2, id);
  if (auto s = (*st)->exec(); !s) return s;
  // The meeting is over: the database file alone holds it from now on.
  if (auto done = write_back_log_locked(); !done)
    diag("[storage] the log was not written back: " + done.error().message());
  return {};
}

Result<std::vector<SessionInfo>> Storage::list_sessions(uint32_t limit) {
  std::lock_guard lock(mu_);
  auto st = db_.cached(
      "SELECT id, title, started_at, ended_at, cnt FROM ("
      " SELECT s.id AS id, s.title AS title, s.started_at AS started_at, s.ended_at AS ended_at,"
      "  (SELECT COUNT(*) FROM transcript t WHERE t.session_id = s.id) AS cnt FROM sessions s)"
      " WHERE cnt > 0 ORDER BY id DESC LIMIT ?1");
  if (!st) return std::move(st).error();
  auto& s = **st;
  s.bind(1, static_cast<int64_t>(limit));
  return sql::collect<SessionInfo>(s, [](sql::Row& r) {
    return SessionInfo{r.int64(0), r.text(1), r.int64(2), r.opt_int64(3), static_cast<int32_t>(r.int64(4))};
  });
}

Status Storage::rename_session(int64_t id, std::string_view title) {
  std::lock_guard lock(mu_);
  auto st = db_.cached("UPDATE sessions SET title = ?1 WHERE id = ?2");
  if (!st) return std::move(st).error();
  (*st)->bind(1, title).bind(2, id);
  return (*st)->exec();
}

Status Storage::delete_session(int64_t id) {
  std::lock_guard lock(mu_);
  for (const char* sql : {"DELETE FROM transcript WHERE session_id = ?1", "DELETE FROM segments WHERE session_id = ?1",
                          "DELETE FROM sessions WHERE id = ?1"}) {
    auto st = db_.cached(sql);
    if (!st) return std::move(st).error();
    (*st)->bind(1, id);
    if (auto s = (*st)->exec(); !s) return s;
  }
  return {};
}

Status Storage::clear_history() {
  std::lock_guard lock(mu_);
  if (auto s = db_.exec_batch("DELETE FROM audio_outbox; DELETE FROM transcript; DELETE FROM sessions;"); !s) return s;
  // With no line left, nothing the index lists can be found; an index left full is only slower.
  (void)search_index::clear(db_);
  return {};
}

Status Storage::save_transcript(const TranscriptLine& line) {
  std::lock_guard lock(mu_);
  // The line and the index's note of it commit together (a changed line is marked by the
  // index's trigger, inside the upsert).
  sql::Transaction txn(db_);
  if (auto s = txn.begin(); !s) return s;
  auto inserted = upsert_line(line);
  if (!inserted) return std::move(inserted).error();
  if (*inserted)
    if (auto noted = search_index::note_inserted(db_, *inserted); !noted) return noted;
  return txn.commit();
}

Result<int64_t> Storage::upsert_line(const TranscriptLine& line) {
  auto st = db_.cached(
      "INSERT INTO transcript(session_id, source, sentence_index, time_ms, original, translation,"
      " speaker_id, speaker_name, local_label, created_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
      " ON CONFLICT(session_id, source, sentence_index) DO UPDATE SET"
      " time_ms = excluded.time_ms, original = excluded.original, translation = excluded.translation,"
      " speaker_id = COALESCE(excluded.speaker_id, transcript.speaker_id),"
      " speaker_name = COALESCE(excluded.speaker_name, transcript.speaker_name),"
      " local_label = COALESCE(excluded.local_label, transcript.local_label)");
  if (!st) return std::move(st).error();
  auto& s = **st;
  s.bind(1, line.session_id)
      .bind(2, tag_text(line.tag))
      .bind(3, static_cast<int64_t>(line.sentence_index))
      .bind(4, static_cast<int64_t>(line.time_ms))
      .bind(5, std::string_view(line.original))
      .bind(6, std::string_view(line.translation))
      .bind(7, line.speaker_id)
      .bind(8, line.speaker_name)
      .bind(9, line.local_label)
      .bind(10, now_epoch_ms());
  // An insert sets the last row id, an update leaves it.
  sqlite3_set_last_insert_rowid(db_.raw(), 0);
  if (auto done = s.exec(); !done) return std::move(done).error();
  return db_.last_insert_rowid();
}

Status Storage::delete_transcript(int64_t session_id, SpeakerTag tag, int32_t sentence_index) {
  std::lock_guard lock(mu_);
  auto st = db_.cached("DELETE FROM transcript WHERE session_id = ?1 AND source = ?2 AND sentence_index = ?3");
  if (!st) return std::move(st).error();
  (*st)->bind(1, session_id).bind(2, tag_text(tag)).bind(3, static_cast<int64_t>(sentence_index));
  return (*st)->exec();
}

Result<std::vector<TranscriptLine>> Storage::session_transcripts(int64_t session_id) {
  std::lock_guard lock(mu_);
  auto st = db_.cached(
      "SELECT source, sentence_index, time_ms, original, translation, speaker_id, speaker_name, local_label,"
      " created_at FROM transcript WHERE session_id = ?1 ORDER BY id ASC");
  if (!st) return std::move(st).error();
  auto& s = **st;
  s.bind(1, session_id);
  return sql::collect<TranscriptLine>(s, [session_id](sql::Row& r) {
    TranscriptLine row;
    row.session_id = session_id;
    row.tag = tag_from_text(r.text(0));
    row.sentence_index = static_cast<int32_t>(r.int64(1));
    row.time_ms = static_cast<int32_t>(r.int64(2));
    row.original = r.text(3);
    row.translation = r.text(4);
    row.speaker_id = r.opt_text(5);
    row.speaker_name = r.opt_text(6);
    row.local_label = r.opt_text(7);
    (void)r.int64(8);  // created_at: read (a row must be whole) and dropped
    return row;
  });
}

namespace {

// Every search selects these columns, in the order read_hit reads them.
#define HIT_COLUMNS "t.session_id, s.title, s.started_at, t.source, t.speaker_name, t.time_ms, t.original"
// A hit's line: it matches the pattern ?1 in either text and is not an AI answer or question.
#define HIT_MATCH                                 \
  "(t.original LIKE ?1 OR t.translation LIKE ?1)" \
  " AND t.original NOT LIKE '[AI] %' AND t.original NOT LIKE '[提问] %'"

// Candidates gathered before they are checked, while walking from the newest: small enough
// that a frequent word stops the walk early, large enough that a rare one takes few checks.
constexpr size_t kCheckChunk = 512;

SearchHit read_hit(sql::Row& r) {
  SearchHit row;
  row.session_id = r.int64(0);
  row.title = r.text(1);
  row.started_at = r.int64(2);
  row.source = tag_from_text(r.text(3));
  row.speaker_name = r.opt_text(4);
  row.time_ms = static_cast<int32_t>(r.int64(5));
  row.original = r.text(6);
  return row;
}

std::string json_ids(std::span<const int64_t> ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

}  // namespace

Result<std::vector<SearchHit>> Storage::search_transcript(std::string_view query, uint32_t limit) {
  std::lock_guard lock(mu_);
  // The pattern is bound as a parameter: "%" and "_" keep their LIKE meaning, nothing else of
  // the query reaches the statement's text.
  std::string pattern;
  pattern.reserve(query.size() + 2);
  pattern.append("%").append(query).append("%");
  if (limit == 0) return std::vector<SearchHit>{};
  const auto needs = search_index::needs_for(query);
  const auto max_pattern = static_cast<size_t>(sqlite3_limit(db_.raw(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1));
  if (!needs || pattern.size() > max_pattern) return scan_search(pattern, limit);

  auto walk = search_index::Candidates::start(db_, *needs);
  if (!walk) return std::move(walk).error();

  // Check the candidates newest first. Once `limit` hits are known, the result holds only
  // sessions from the limit-th hit's session on, so lines older than every line of those
  // sessions need no check.
  std::vector<int64_t> hit_ids, hit_sessions, pending;
  int64_t floor_id = INT64_MIN, floor_session = INT64_MIN;
  std::unordered_set<int64_t> seen;
  auto check = [&]() -> Status {
    if (pending.empty()) return {};
    auto st = db_.cached(
        "SELECT t.id, t.session_id FROM transcript t JOIN sessions s ON s.id = t.session_id"
        " WHERE t.id IN (SELECT value FROM json_each(?2)) AND " HIT_MATCH);
    if (!st) return std::move(st).error();
    const std::string ids = json_ids(pending);
    pending.clear();
    (*st)->bind(1, std::string_view(pattern)).bind(2, std::string_view(ids));
    for (;;) {
      auto more = (*st)->step();
      if (!more) return std::move(more).error();
      if (!*more) break;
      hit_ids.push_back(sqlite3_column_int64((*st)->raw(), 0));
      hit_sessions.push_back(sqlite3_column_int64((*st)->raw(), 1));
    }
    if (hit_sessions.size() < limit) return {};
    std::vector<int64_t> sessions = hit_sessions;
    std::nth_element(sessions.begin(), sessions.begin() + (limit - 1), sessions.end(), std::greater<>());
    if (sessions[limit - 1] == floor_session) return {};
    floor_session = sessions[limit - 1];
    // "+id": read from the line key's index over those sessions, not by walking ids from 1.
    auto low = db_.cached("SELECT MIN(+id) FROM transcript WHERE session_id >= ?1");
    if (!low) return std::move(low).error();
    (*low)->bind(1, floor_session);
    auto row = (*low)->step();
    if (!row) return std::move(row).error();
    if (*row && (*low)->type(0) != SQLITE_NULL)
      floor_id = std::max<int64_t>(floor_id, sqlite3_column_int64((*low)->raw(), 0));
    return {};
  };
  for (;;) {
    auto ids = walk->next(floor_id);
    if (!ids) return std::move(ids).error();
    if (!*ids) break;
    // A line re-saved after indexing is listed again by a later batch: check it once.
    for (int64_t id : **ids)
      if (id >= floor_id && seen.insert(id).second) pending.push_back(id);
    if (pending.size() >= kCheckChunk)
      if (auto s = check(); !s) return s.error();
  }
  if (auto s = check(); !s) return s.error();
  if (hit_ids.empty()) return std::vector<SearchHit>{};
  // Hits of sessions before the limit-th hit's session rank below `limit` others.
  size_t kept = 0;
  for (size_t i = 0; i < hit_ids.size(); ++i)
    if (hit_sessions[i] >= floor_session) hit_ids[kept++] = hit_ids[i];
  hit_ids.resize(kept);

  // The order of the full scan below: its ties within a session's time come in the order of
  // the line key, descending.
  auto st = db_.cached("SELECT " HIT_COLUMNS
                       " FROM transcript t JOIN sessions s ON s.id = t.session_id"
                       " WHERE t.id IN (SELECT value FROM json_each(?1))"
                       " ORDER BY t.session_id DESC, t.time_ms ASC, t.source DESC, t.sentence_index DESC LIMIT ?2");
  if (!st) return std::move(st).error();
  const std::string ids = json_ids(hit_ids);
  (*st)->bind(1, std::string_view(ids)).bind(2, static_cast<int64_t>(limit));
  return sql::collect<SearchHit>(**st, read_hit);
}

Result<std::vector<SearchHit>> Storage::scan_search(const std::string& pattern, uint32_t limit) {
  auto st = db_.cached("SELECT " HIT_COLUMNS
                       " FROM transcript t JOIN sessions s ON s.id = t.session_id"
                       " WHERE " HIT_MATCH " ORDER BY t.session_id DESC, t.time_ms ASC LIMIT ?2");
  if (!st) return std::move(st).error();
  auto& s = **st;
  s.bind(1, std::string_view(pattern)).bind(2, static_cast<int64_t>(limit));
  return sql::collect<SearchHit>(s, read_hit);
}

}  // namespace orvelle::storage
