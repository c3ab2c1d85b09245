// The audio outbox: PCM16 chunks queued per channel while a session is offline.
#include "common/clock.h"
#include "storage/storage.h"

namespace orvelle::storage {

// The new row's id is read under the same lock as the insert, so another call on this store cannot
// insert in between. It is the id that delete_audio takes.
Result<int64_t> Storage::enqueue_audio(std::string_view source, std::span<const uint8_t> chunk) {
  std::lock_guard lock(mu_);
  auto st = db_.cached("INSERT INTO audio_outbox(source, data, created_at) VALUES (?1, ?2, ?3)");
  if (!st) return std::move(st).error();
  (*st)->bind(1, source).bind_blob(2, chunk).bind(3, now_epoch_ms());
  if (auto s = (*st)->exec(); !s) return std::move(s).error();
  return db_.last_insert_rowid();
}

// Gives the oldest chunks first, in the order they were queued. Reading removes nothing: the same
// rows come back until they are deleted.
Result<std::vector<std::pair<int64_t, Chunk>>> Storage::pending_audio(std::string_view source, int64_t limit) {
  std::lock_guard lock(mu_);
  auto st = db_.cached("SELECT id, data FROM audio_outbox WHERE source = ?1 ORDER BY id ASC LIMIT ?2");
  if (!st) return std::move(st).error();
  (*st)->bind(1, source).bind(2, limit);
  return sql::collect<std::pair<int64_t, Chunk>>(**st, [](sql::Row& r) {
    int64_t id = r.int64(0);
    return std::make_pair(id, r.blob(1));
  });
}

// Works through the ids one by one and stops at the first failure, leaving the later ids untried.
// An id without a row deletes nothing and is no error.
Status Storage::delete_audio(std::span<const int64_t> ids) {
  if (ids.empty()) return {};
  std::lock_guard lock(mu_);
  for (int64_t id : ids) {
    auto st = db_.cached("DELETE FROM audio_outbox WHERE id = ?1");
    if (!st) return std::move(st).error();
    (*st)->bind(1, id);
    if (auto s = (*st)->exec(); !s) return s;
  }
  return {};
}

Result<int64_t> Storage::pending_audio_count(std::string_view source) {
  std::lock_guard lock(mu_);
  auto st = db_.cached("SELECT COUNT(*) FROM audio_outbox WHERE source = ?1");
  if (!st) return std::move(st).error();
  (*st)->bind(1, source);
  auto more = (*st)->step();
  if (!more) return std::move(more).error();
  if (!*more) return int64_t{0};
  return (*st)->int64(0);
}

// The cutoff is exclusive: with epoch_ms 5000, a chunk stamped 4999 goes and one stamped 5000
// stays.
Result<int64_t> Storage::discard_audio_before(std::string_view source, int64_t epoch_ms) {
  std::lock_guard lock(mu_);
  auto st = db_.cached("DELETE FROM audio_outbox WHERE source = ?1 AND created_at < ?2");
  if (!st) return std::move(st).error();
  (*st)->bind(1, source).bind(2, epoch_ms);
  if (auto s = (*st)->exec(); !s) return std::move(s).error();
  return db_.changes();
}

}  // namespace orvelle::storage
