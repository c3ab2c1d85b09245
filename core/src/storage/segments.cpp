// Segments (chapters of a session) and their summaries.
#include "common/clock.h"
#include "storage/storage.h"

namespace orvelle::storage {

// Takes the existence check, the choice of number and the insert through one lock hold and hands
// back the new row's id. An unknown session becomes an error before anything is written. Segments
// still open in the session stay open: closing them is left to close_segments.
Result<int64_t> Storage::create_segment(int64_t session_id, std::string_view title, int64_t start_ms) {
  std::lock_guard lock(mu_);
  // A segment belongs to a session: none is made for a session that is not there.
  {
    auto st = db_.cached("SELECT 1 FROM sessions WHERE id = ?1");
    if (!st) return std::move(st).error();
    (*st)->bind(1, session_id);
    auto found = (*st)->step();
    if (!found) return std::move(found).error();
    if (!*found) return Error("no session with id " + std::to_string(session_id));
  }
  // Number and insert under one lock hold, so two calls never take the same number.
  int64_t seq = 1;
  // A session with no segments gets 1, since MAX is NULL there. The number follows the highest
  // still present: with 1, 2 and 3, deleting 2 makes the next one 4, while deleting 3 gives 3 out
  // again.
  if (auto st = db_.cached("SELECT COALESCE(MAX(seq), 0) + 1 FROM segments WHERE session_id = ?1")) {
    (*st)->bind(1, session_id);
    if (auto more = (*st)->step(); more && *more) {
      if (auto v = (*st)->int64(0)) seq = *v;
    }
  }
  auto st =
      db_.cached("INSERT INTO segments(session_id, seq, title, start_ms, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!st) return std::move(st).error();
  (*st)->bind(1, session_id).bind(2, seq).bind(3, title).bind(4, start_ms).bind(5, now_epoch_ms());
  if (auto s = (*st)->exec(); !s) return std::move(s).error();
  // Must be read before the lock goes, as another insert on this connection would replace the
  // value.
  return db_.last_insert_rowid();
}

// Only rows whose end_ms is still NULL are touched, so a segment closed earlier keeps its end time
// and a second call changes nothing.
Status Storage::close_segments(int64_t session_id, int64_t end_ms) {
  std::lock_guard lock(mu_);
  auto st = db_.cached("UPDATE segments SET end_ms = ?1 WHERE session_id = ?2 AND end_ms IS NULL");
  if (!st) return std::move(st).error();
  (*st)->bind(1, end_ms).bind(2, session_id);
  return (*st)->exec();
}

Result<std::vector<SegmentInfo>> Storage::list_segments(int64_t session_id) {
  std::lock_guard lock(mu_);
  auto st = db_.cached(
      "SELECT id, session_id, seq, title, start_ms, end_ms, summary, summarized_upto FROM segments"
      " WHERE session_id = ?1 ORDER BY seq ASC");
  if (!st) return std::move(st).error();
  (*st)->bind(1, session_id);
  return sql::collect<SegmentInfo>(**st, [](sql::Row& r) {
    // The indexes follow the SELECT's column order. Column 5, end_ms, is read as optional because
    // an open segment has NULL there.
    return SegmentInfo{r.int64(0), r.int64(1),     r.int64(2), r.text(3),
                       r.int64(4), r.opt_int64(5), r.text(6),  r.int64(7)};
  });
}

Status Storage::rename_segment(int64_t id, std::string_view title) {
  std::lock_guard lock(mu_);
  auto st = db_.cached("UPDATE segments SET title = ?1 WHERE id = ?2");
  if (!st) return std::move(st).error();
  (*st)->bind(1, title).bind(2, id);
  return (*st)->exec();
}

Status Storage::delete_segment(int64_t id) {
  std::lock_guard lock(mu_);
  auto st = db_.cached("DELETE FROM segments WHERE id = ?1");
  if (!st) return std::move(st).error();
  (*st)->bind(1, id);
  return (*st)->exec();
}

// Text and position are set by one statement, so a failure cannot leave a new summary beside an
// old summarized_upto. An id that matches no row still counts as success.
Status Storage::save_segment_summary(int64_t id, std::string_view summary, int64_t summarized_upto) {
  std::lock_guard lock(mu_);
  auto st = db_.cached("UPDATE segments SET summary = ?1, summarized_upto = ?2 WHERE id = ?3");
  if (!st) return std::move(st).error();
  (*st)->bind(1, summary).bind(2, summarized_upto).bind(3, id);
  return (*st)->exec();
}

}  // namespace orvelle::storage
