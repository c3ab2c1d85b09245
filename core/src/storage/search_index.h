// Search index over transcript lines: which lines hold which pairs of adjacent characters,
// written in batches of lines beside the `transcript` table.
//
// Tables:
//   transcript_search_batch(batch, first_id, last_id): one row per batch written. The highest
//     last_id is the watermark: lines with a higher id (the tail) are not indexed yet.
//   transcript_search_gram(batch, first, data) WITHOUT ROWID: for each batch and each first
//     character of a pair, the second characters with the ids of the lines holding the pair.
//   transcript_search_stale(id): lines whose text changed after their batch was written. Two
//     triggers on `transcript` fill it, whoever writes the line: an insert with an id the
//     batches already cover, and a change of a covered line's id or texts.
// The index only narrows a search: its candidates (with the tail and the stale lines) are
// checked again with the search's own LIKE predicate, so a line it names wrongly (deleted or
// changed since) costs a lookup, never a wrong hit. Deleted lines are therefore left in it.
//
// Characters are read as SQLite's LIKE reads them (its UTF-8 decoder, up to a NUL), with A-Z
// folded to a-z, so a line that LIKE matches always holds every pair of the pattern's literal
// runs. The last character of a text is paired with an end mark, so one character alone is
// found as the first of some pair.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "storage/sqlite.h"

namespace orvelle::storage::search_index {

// Lines per batch: the tail that a search checks directly stays below this.
inline constexpr int64_t kBatchLines = 2048;

// Second character of the pair that ends a text.
inline constexpr uint32_t kEnd = 0x1FFFFF;

// The index tables and the triggers that mark changed lines, created if missing.
extern const char* const kSchema;

// The characters of `text` as LIKE compares them: decoded up to the first NUL, A-Z folded,
// values beyond the code space sharing one value below kEnd.
std::vector<uint32_t> like_chars(std::string_view text);

// What a line must hold to match a LIKE pattern "%" + query + "%": a pair (first, second),
// or with any_second a pair starting with `first`.
struct Need {
  uint32_t first = 0;
  uint32_t second = 0;
  bool any_second = false;
  bool operator==(const Need&) const = default;
};
// None when the pattern has no literal character, or holds a NUL (LIKE stops there), so the
// index cannot narrow it.
std::optional<std::vector<Need>> needs_for(std::string_view query);

// The highest line id the index covers; 0 when it covers none.
Result<int64_t> watermark(sql::Db& db);

// Inside the transaction that saved a new line with this id: each new id that is a multiple of
// kBatchLines writes the tail as a new batch, with the stale lines.
Status note_inserted(sql::Db& db, int64_t id);

// At opening (inside the caller's transaction): a tail of kBatchLines lines or more, which
// other programs added, is written as a batch.
Status catch_up(sql::Db& db);

// Empties the index and indexes every line again, in batches (inside the caller's transaction).
Status rebuild(sql::Db& db);

// Empties the index (inside the caller's transaction).
Status clear(sql::Db& db);

// The lines that may match `needs`, newest first, in steps: first the tail and the stale lines,
// then, from the last batch back, each batch's lines that hold the needs. The needs are grouped
// by first character (one row per group and batch); the groups that are rarest in the newest
// batch are used, the rarest of them walking the batches and the others looked up beside it.
class Candidates {
 public:
  static Result<Candidates> start(sql::Db& db, std::vector<Need> needs);

  // The next step's ids, unordered; none when the walk is over. A batch whose lines all have
  // ids below `floor_id` ends it, since every batch before it has lower ids still.
  Result<std::optional<std::vector<int64_t>>> next(int64_t floor_id);

 private:
  explicit Candidates(sql::Db& db) : db_(&db) {}

  sql::Db* db_;
  std::vector<std::vector<Need>> groups_;  // rarest first
  sql::Stmt walk_;                         // the first group's rows, newest batch first
  bool tail_done_ = false;
  int64_t watermark_ = 0;
};

}  // namespace orvelle::storage::search_index
