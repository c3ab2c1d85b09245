// The voiceprint table: enrolled voices with their embeddings and speaker groups.
#include "common/clock.h"
#include "common/utf8.h"
#include "common/vector_math.h"
#include "storage/storage.h"

namespace orvelle::storage {
namespace {

// Equal byte lengths, and equal bytes once ASCII A-Z are folded to lower case.
bool same_name_ascii_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // 'A' (65) becomes 'a' (97). Bytes outside A-Z stay as they are, so an accented capital and
    // its small letter count as different.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<VoiceprintRow>> Storage::list_voiceprints() {
  std::lock_guard lock(mu_);
  auto st = db_.cached("SELECT id, name, embedding, groups FROM voiceprint ORDER BY id ASC");
  if (!st) return std::move(st).error();
  return sql::collect<VoiceprintRow>(**st, [&](sql::Row& r) {
    VoiceprintRow row;
    row.id = r.int64(0);
    row.name = r.text(1);
    row.embedding = bytes_to_f32s(r.blob(2));
    // The type is checked first because reading a NULL as text would be remembered as the row's
    // failure, and collect would then fail the whole list.
    if ((*st)->type(3) == SQLITE_TEXT) row.groups = r.text(3);  // anything else reads as no groups
    return row;
  });
}

// The caller must already hold mu_, which is not recursive; upsert_voiceprint relies on this to
// insert under its own lock.
Result<int64_t> Storage::insert_voiceprint_locked(std::string_view name, std::span<const float> embedding) {
  // dim counts floats, not bytes: 256 floats give dim 256 and a blob of 1,024 bytes.
  auto st = db_.cached("INSERT INTO voiceprint(name, dim, embedding, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!st) return std::move(st).error();
  (*st)->bind(1, name)
      .bind(2, static_cast<int64_t>(embedding.size()))
      .bind_blob(3, f32s_to_bytes(embedding))
      .bind(4, now_epoch_ms());
  if (auto s = (*st)->exec(); !s) return std::move(s).error();
  // Read under the same lock as the insert, so no other operation's insert can change it first.
  return db_.last_insert_rowid();
}

Result<int64_t> Storage::insert_voiceprint(std::string_view name, std::span<const float> embedding) {
  std::lock_guard lock(mu_);
  return insert_voiceprint_locked(name, embedding);
}

Status Storage::delete_voiceprint(int64_t id) {
  std::lock_guard lock(mu_);
  auto st = db_.cached("DELETE FROM voiceprint WHERE id = ?1");
  if (!st) return std::move(st).error();
  (*st)->bind(1, id);
  return (*st)->exec();
}

Status Storage::rename_voiceprint(int64_t id, std::string_view name) {
  const std::string_view trimmed = trim_unicode(name);
  if (trimmed.empty()) return Error("empty name");
  std::lock_guard lock(mu_);
  // The row itself is excluded, so "anna" can become "Anna" on the same id, while another row
  // holding " ANNA " refuses it.
  if (auto dup = db_.cached("SELECT id FROM voiceprint WHERE id <> ?1 AND lower(trim(name)) = lower(?2) LIMIT 1")) {
    (*dup)->bind(1, id).bind(2, trimmed);
    if (auto row = (*dup)->step(); row && *row) return Error("duplicate name");
  }
  auto st = db_.cached("UPDATE voiceprint SET name = ?1 WHERE id = ?2");
  if (!st) return std::move(st).error();
  (*st)->bind(1, trimmed).bind(2, id);
  return (*st)->exec();
}

// Renames every row whose stored name equals the trimmed old name, case included, and returns how
// many; no match gives 0.
Result<uint64_t> Storage::rename_voiceprint_named(std::string_view old_name, std::string_view new_name) {
  std::lock_guard lock(mu_);
  auto st = db_.cached("UPDATE voiceprint SET name = ?1 WHERE name = ?2");
  if (!st) return std::move(st).error();
  (*st)->bind(1, trim_unicode(new_name)).bind(2, trim_unicode(old_name));
  if (auto s = (*st)->exec(); !s) return std::move(s).error();
  return static_cast<uint64_t>(db_.changes());
}

Status Storage::set_voiceprint_groups(int64_t id, std::string_view groups) {
  std::lock_guard lock(mu_);
  auto st = db_.cached("UPDATE voiceprint SET groups = ?1 WHERE id = ?2");
  if (!st) return std::move(st).error();
  (*st)->bind(1, trim_unicode(groups)).bind(2, id);
  return (*st)->exec();
}

// Matches by voice first, not by name: similar rows are merged into one, no similar row means an
// insert, and a name held by a dissimilar voice is refused before anything is written.
Result<int64_t> Storage::upsert_voiceprint(std::string_view name, std::span<const float> embedding) {
  const std::string_view trimmed = trim_unicode(name);
  if (trimmed.empty()) return Error("empty name");
  std::lock_guard lock(mu_);

  struct Candidate {
    int64_t id;
    std::string name;
    std::vector<float> vec;
  };
  std::vector<Candidate> candidates;
  {
    // The block ends the lease, rewinding this SELECT before the writes below; the rows live on as
    // copies.
    auto st = db_.cached("SELECT id, name, embedding FROM voiceprint WHERE dim = ?1 ORDER BY id ASC");
    if (!st) return std::move(st).error();
    (*st)->bind(1, static_cast<int64_t>(embedding.size()));
    auto rows = sql::collect<Candidate>(**st, [](sql::Row& r) {
      int64_t id = r.int64(0);
      std::string n = r.text(1);
      return Candidate{id, std::move(n), bytes_to_f32s(r.blob(2))};
    });
    if (!rows) return std::move(rows).error();
    candidates = std::move(*rows);
  }

  // These pointers refer into candidates, which must not change from here on.
  std::vector<const Candidate*> similar;
  bool name_taken_by_other_voice = false;
  for (const auto& c : candidates) {
    // The blob's real length is checked as well as the dim column, since the mean below indexes
    // both vectors together. A similarity without a value counts as 0, so not similar.
    const bool is_similar = !embedding.empty() && c.vec.size() == embedding.size() &&
                            cosine_similarity(c.vec, embedding).value_or(0.0f) >= 0.6f;
    if (is_similar) {
      similar.push_back(&c);
    } else if (same_name_ascii_fold(c.name, trimmed)) {
      name_taken_by_other_voice = true;
    }
  }
  if (name_taken_by_other_voice) return Error("name belongs to a different voice");
  if (similar.empty()) return insert_voiceprint_locked(trimmed, embedding);

  std::vector<float> mean(embedding.begin(), embedding.end());
  float count = 1;
  // Each stored row weighs as much as the new sample: stored (1, 0) and new (0.8, 0.6) sum to
  // (1.8, 0.6), and dividing by 2 gives (0.9, 0.3).
  for (const Candidate* c : similar) {
    for (size_t i = 0; i < mean.size(); ++i) mean[i] += c->vec[i];
    count += 1;
  }
  for (float& x : mean) x /= count;
  unit_scale(mean);

  // Candidates come in id order, so the lowest id survives: with 3 and 7 similar, 3 is updated, 7
  // is deleted and 3 is returned.
  const int64_t keep = similar.front()->id;
  {
    // Written before the deletes, so a failed update leaves all the old rows in place.
    auto st = db_.cached("UPDATE voiceprint SET embedding = ?1, name = ?2 WHERE id = ?3");
    if (!st) return std::move(st).error();
    (*st)->bind_blob(1, f32s_to_bytes(mean)).bind(2, trimmed).bind(3, keep);
    if (auto s = (*st)->exec(); !s) return std::move(s).error();
  }
  for (size_t i = 1; i < similar.size(); ++i) {
    auto st = db_.cached("DELETE FROM voiceprint WHERE id = ?1");
    if (!st) return std::move(st).error();
    (*st)->bind(1, similar[i]->id);
    if (auto s = (*st)->exec(); !s) return std::move(s).error();
  }
  return keep;
}

}  // namespace orvelle::storage
