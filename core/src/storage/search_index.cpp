/*
 * Narrows a transcript search to the lines that could match, through an index of adjacent
 * character pairs kept in batches. Text is cut into characters as LIKE reads them, and each batch
 * stores one row per first character with the ids of the lines holding its pairs. A query is cut
 * the same way into needs, and Candidates yields the unindexed tail and stale lines first, then
 * batches from newest to oldest. The newest batch's last_id is the watermark between indexed lines
 * and tail, on which triggers, writers and search must agree. Results are candidates: a line can
 * hold the pairs without matching the query.
 */
#include "storage/search_index.h"

#include <algorithm>
#include <map>

namespace orvelle::storage::search_index {

// The triggers mark only ids up to the newest batch's last_id, since later lines are in the tail,
// which the search takes whole. While there is no batch the subquery is NULL, the condition is not
// true, and nothing is marked.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS transcript_search_batch (
  batch INTEGER PRIMARY KEY,
  first_id INTEGER NOT NULL,
  last_id INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS transcript_search_gram (
  batch INTEGER NOT NULL,
  first INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (batch, first)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS transcript_search_stale (
  id INTEGER PRIMARY KEY
);
-- The outer statement's conflict rule would override an OR IGNORE here: the insert checks first.
CREATE TRIGGER IF NOT EXISTS transcript_search_inserted AFTER INSERT ON transcript
WHEN NEW.id <= (SELECT last_id FROM transcript_search_batch ORDER BY batch DESC LIMIT 1)
BEGIN
  INSERT INTO transcript_search_stale(id)
  SELECT NEW.id WHERE NOT EXISTS (SELECT 1 FROM transcript_search_stale WHERE id = NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS transcript_search_updated AFTER UPDATE OF id, original, translation ON transcript
WHEN (NEW.id IS NOT OLD.id OR NEW.original IS NOT OLD.original OR NEW.translation IS NOT OLD.translation)
  AND NEW.id <= (SELECT last_id FROM transcript_search_batch ORDER BY batch DESC LIMIT 1)
BEGIN
  INSERT INTO transcript_search_stale(id)
  SELECT NEW.id WHERE NOT EXISTS (SELECT 1 FROM transcript_search_stale WHERE id = NEW.id);
END;
)sql";

namespace {

// Lines that the search never returns, whatever they hold: not indexed.
#define EXCLUDED "(original LIKE '[AI] %' OR original LIKE '[提问] %')"

// Values beyond the code space (overlong runs of continuation bytes) share this one.
constexpr uint32_t kBeyond = kEnd - 1;

// SQLite's table for the lead byte of a multi-byte sequence.
constexpr unsigned char kLeadBits[64] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

// Calls f(c) for each character as LIKE reads it; stops at a NUL.
template <class F>
void for_each_char(std::string_view text, F&& f) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end && *p != 0) {
    uint32_t c = *p++;
    if (c >= 0xc0) {
      // The table strips the length marker from the lead byte: 0xC3 gives 3, and a following 0xA9
      // makes (3 << 6) + 0x29 = 0xE9.
      c = kLeadBits[c - 0xc0];
      while (p < end && (*p & 0xc0) == 0x80) c = (c << 6) + (0x3f & *p++);
      // Overlong forms of ASCII, surrogates, 0xFFFE and 0xFFFF all become 0xFFFD, as in SQLite's
      // own reader. A difference here would make the index miss lines that LIKE finds.
      if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
    } else if (c >= 'A' && c <= 'Z') {
      // SQLite's built-in LIKE folds ASCII letters only, so É and é stay different characters.
      c += 'a' - 'A';
    }
    f(c >= kBeyond ? kBeyond : c);
  }
}

// The first character sits above the low 21 bits, so sorting by key groups by first character and
// orders by second within a group. For 'a' and 'b' the key is (97 << 21) | 98 = 203423842. write()
// gets the second back by masking with kEnd.
constexpr uint64_t pair_key(uint32_t first, uint32_t second) { return (uint64_t{first} << 21) | second; }

// Seven bits per byte, lowest group first, the top bit set on each byte but the last: 300 becomes
// AC 02.
void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Reads a varint; false at a truncated one.
bool get_varint(const uint8_t*& p, const uint8_t* end, uint64_t& v) {
  v = 0;
  // Reads ten bytes at most, at shifts 0 to 63. On failure p has already moved, so a caller has to
  // give up on the data.
  for (int shift = 0; p < end && shift < 64; shift += 7) {
    const uint8_t b = *p++;
    v |= uint64_t{b & 0x7fu} << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

// The pairs of a batch's lines, each with the lines holding it in the order they were added.
// Postings are linked lists in one arena, found through an open-addressing table.
class BatchBuilder {
 public:
  // The slot count must be a power of two, because find() masks with size - 1. Doubling in grow()
  // keeps it so.
  BatchBuilder() { slots_.assign(1u << 14, Slot{}); }

  // The two texts are walked apart, so no pair spans them. Each ends with a pair of its last
  // character and kEnd: "ab" gives (a, b) and (b, kEnd). Thus each character of a text is the
  // first of some pair, which a search for a single character relies on.
  void add_line(int64_t id, std::string_view original, std::string_view translation) {
    const auto line = static_cast<uint32_t>(ids_.size());
    ids_.push_back(id);
    for (std::string_view text : {original, translation}) {
      bool have_prev = false;
      uint32_t prev = 0;
      for_each_char(text, [&](uint32_t c) {
        if (have_prev) add(pair_key(prev, c), line);
        prev = c;
        have_prev = true;
      });
      if (have_prev) add(pair_key(prev, kEnd), line);
    }
  }

  bool empty() const { return ids_.empty(); }

  // Writes the batch row and one gram row per first character.
  Status write(sql::Db& db, int64_t batch, int64_t last_id) {
    // Deltas start at the smallest id, so none is negative when ids were added in ascending order.
    // A batch whose lines were all excluded still gets its row, without grams, to move the
    // watermark past them.
    const int64_t base = ids_.empty() ? last_id : *std::min_element(ids_.begin(), ids_.end());
    auto b = db.cached("INSERT INTO transcript_search_batch(batch, first_id, last_id) VALUES (?1, ?2, ?3)");
    if (!b) return std::move(b).error();
    (*b)->bind(1, batch).bind(2, base).bind(3, last_id);
    if (auto s = (*b)->exec(); !s) return s;

    std::vector<const Slot*> used;
    used.reserve(used_);
    for (const Slot& s : slots_)
      if (s.head != kNone) used.push_back(&s);
    // Ascending keys bring the pairs of one first character together and keep the deltas of the
    // second characters positive.
    std::sort(used.begin(), used.end(), [](const Slot* a, const Slot* b) { return a->key < b->key; });

    auto ins = db.cached("INSERT INTO transcript_search_gram(batch, first, data) VALUES (?1, ?2, ?3)");
    if (!ins) return std::move(ins).error();
    std::string data, ids;
    for (size_t i = 0; i < used.size();) {
      const uint32_t first = static_cast<uint32_t>(used[i]->key >> 21);
      data.clear();
      uint32_t prev_second = 0;
      for (; i < used.size() && (used[i]->key >> 21) == first; ++i) {
        const uint32_t second = static_cast<uint32_t>(used[i]->key & kEnd);
        ids.clear();
        int64_t prev = base;
        for (uint32_t n = used[i]->head; n != kNone; n = nodes_[n].next) {
          const int64_t id = ids_[nodes_[n].line];
          put_varint(ids, static_cast<uint64_t>(id - prev));
          prev = id;
        }
        put_varint(data, second - prev_second);
        put_varint(data, ids.size());
        data += ids;
        prev_second = second;
      }
      (*ins)->bind(1, batch).bind(2, static_cast<int64_t>(first));
      (*ins)->bind_blob(3, {reinterpret_cast<const uint8_t*>(data.data()), data.size()});
      if (auto s = (*ins)->exec(); !s) return s;
      (*ins)->reset();
    }
    return {};
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // A slot is free exactly when its head is kNone, so no key value has to be reserved. The tail
  // lets a line be appended without walking the list.
  struct Slot {
    uint64_t key = 0;
    uint32_t head = kNone;
    uint32_t tail = kNone;
  };
  // Nodes are linked by index, which stays valid when the vector moves its storage.
  struct Node {
    uint32_t line;
    uint32_t next;
  };

  void add(uint64_t key, uint32_t line) {
    Slot& s = find(key);
    if (s.head == kNone) {
      s.key = key;
      s.head = s.tail = push(line);
      // The table stays at most half full, which keeps probe runs short and leaves the free slot
      // that ends a probe for a new key. With 16384 slots, the 8193rd key doubles it. The
      // reference s is dead after grow().
      if (++used_ * 2 > slots_.size()) grow();
      return;
    }
    // Checking the tail is enough, because a line's pairs are all added before the next line
    // starts: "aaa" holds (a, a) twice but is listed once.
    if (nodes_[s.tail].line == line) return;  // already listed for this line
    const uint32_t n = push(line);
    nodes_[s.tail].next = n;
    s.tail = n;
  }

  uint32_t push(uint32_t line) {
    nodes_.push_back({line, kNone});
    return static_cast<uint32_t>(nodes_.size() - 1);
  }

  // Gives the slot of the key, or the free slot where it belongs, which the caller fills. The
  // multiplication spreads neighbouring keys over the table.
  Slot& find(uint64_t key) {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (slots_[i].head != kNone && slots_[i].key != key) i = (i + 1) & mask;
    return slots_[i];
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    // After the swap slots_ is the empty, doubled table and old holds the entries. The nodes do
    // not move, so copying head and tail carries each list over.
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.head != kNone) find(s.key) = s;
  }

  std::vector<int64_t> ids_;
  std::vector<Slot> slots_;
  std::vector<Node> nodes_;
  size_t used_ = 0;
};

Result<int64_t> scalar(sql::Db& db, const char* query, std::optional<int64_t> arg = std::nullopt) {
  auto st = db.cached(query);
  if (!st) return std::move(st).error();
  if (arg) (*st)->bind(1, *arg);
  auto row = (*st)->step();
  if (!row) return std::move(row).error();
  // MAX over an empty table gives one row holding NULL. That and a missing row both read as 0,
  // which here means no batch or no line yet.
  if (!*row || (*st)->type(0) == SQLITE_NULL) return int64_t{0};
  return (*st)->int64(0);
}

// Reads the lines of one batch from a statement whose columns are id, original, translation
// and whether the line is of an excluded kind.
void add_row(BatchBuilder& b, const sql::Stmt& st) {
  // A skipped line still counts towards the batch's last_id, so it does not linger in the tail.
  if (sqlite3_column_int(st.raw(), 3) != 0) return;
  auto text = [&](int col) {
    // The text is fetched before its length, so the length is that of the UTF-8 form. The view
    // ends with the statement's next step, and add_line has finished with it by then.
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), col));
    return t ? std::string_view(t, static_cast<size_t>(sqlite3_column_bytes(st.raw(), col))) : std::string_view();
  };
  b.add_line(sqlite3_column_int64(st.raw(), 0), text(1), text(2));
}

// Indexes the tail after `wm` and the stale lines as one new batch.
Status write_batch(sql::Db& db, int64_t wm) {
  auto last = scalar(db, "SELECT MAX(id) FROM transcript");
  if (!last) return std::move(last).error();
  auto batch = scalar(db, "SELECT MAX(batch) FROM transcript_search_batch");
  if (!batch) return std::move(batch).error();
  BatchBuilder b;
  {
    // The halves split at wm, so no line comes twice, and the final ORDER BY sorts both together,
    // as the id deltas need. A stale line is indexed again with its present text while its old
    // postings stay, so several batches may offer it.
    auto st = db.cached("SELECT id, original, translation, " EXCLUDED
                        " FROM transcript WHERE id > ?1"
                        " UNION ALL SELECT t.id, t.original, t.translation, " EXCLUDED
                        " FROM transcript_search_stale s JOIN transcript t ON t.id = s.id WHERE t.id <= ?1 ORDER BY 1");
    if (!st) return std::move(st).error();
    (*st)->bind(1, wm);
    for (;;) {
      auto more = (*st)->step();
      if (!more) return std::move(more).error();
      if (!*more) break;
      add_row(b, **st);
    }
  }
  // The larger of the two keeps the watermark from moving back when the newest lines have been
  // deleted.
  if (auto s = b.write(db, *batch + 1, std::max(*last, wm)); !s) return s;
  // The marks go last: until the new batch holds these lines, the marks are how the search reaches
  // them.
  return db.exec_batch("DELETE FROM transcript_search_stale;");
}

// Ids of `need` in one gram row's data, ascending and without duplicates.
std::vector<int64_t> ids_in(const uint8_t* p, const uint8_t* end, int64_t base, const Need& need) {
  std::vector<int64_t> out;
  uint64_t second = 0;
  while (p < end) {
    uint64_t delta, n;
    // Data that is cut short ends the read with the ids found so far. The length check keeps
    // list_end inside the row.
    if (!get_varint(p, end, delta) || !get_varint(p, end, n) || n > static_cast<uint64_t>(end - p)) break;
    second += delta;
    const uint8_t* list_end = p + n;
    if (need.any_second || second == need.second) {
      int64_t id = base;
      while (p < list_end) {
        uint64_t d;
        if (!get_varint(p, list_end, d)) break;
        id += static_cast<int64_t>(d);
        out.push_back(id);
      }
      // Second characters are stored in ascending order, so the scan can end once the wanted one
      // is found or passed.
      if (!need.any_second) break;
    } else if (second > need.second) {
      break;
    }
    p = list_end;
  }
  // With any second character allowed, a line can be in several lists: "abac" is under a with b
  // and again with c. The caller's intersections need one sorted list without repeats.
  if (need.any_second) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

std::vector<int64_t> intersect(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  std::vector<int64_t> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

Status append_ids(sql::Db& db, const char* query, int64_t arg, std::vector<int64_t>& out) {
  auto st = db.cached(query);
  if (!st) return std::move(st).error();
  (*st)->bind(1, arg);
  for (;;) {
    auto more = (*st)->step();
    if (!more) return std::move(more).error();
    if (!*more) return {};
    out.push_back(sqlite3_column_int64((*st)->raw(), 0));
  }
}

}  // namespace

std::vector<uint32_t> like_chars(std::string_view text) {
  std::vector<uint32_t> out;
  for_each_char(text, [&](uint32_t c) { out.push_back(c); });
  return out;
}

// Lists what a matching line must contain, or nothing when the query gives no character to look
// for. Wildcards split the query into runs, since characters on either side of one need not be
// adjacent: "ab%c" needs the pair (a, b) and the single c, while in "ab%b" the pair already covers
// the single b.
std::optional<std::vector<Need>> needs_for(std::string_view query) {
  if (query.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<Need> pairs, singles;
  std::vector<uint32_t> run;
  auto flush = [&] {
    if (run.size() == 1) singles.push_back({run[0], 0, true});
    for (size_t i = 1; i < run.size(); ++i) pairs.push_back({run[i - 1], run[i], false});
    run.clear();
  };
  for_each_char(query, [&](uint32_t c) {
    if (c == '%' || c == '_') {
      flush();
    } else {
      run.push_back(c);
    }
  });
  flush();
  // A single character that some pair already holds adds nothing.
  std::vector<Need> out;
  for (const Need& p : pairs)
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  for (const Need& s : singles) {
    const bool held = std::any_of(out.begin(), out.end(), [&](const Need& n) {
      return n.first == s.first || (!n.any_second && n.second == s.first);
    });
    if (!held) out.push_back(s);
  }
  if (out.empty()) return std::nullopt;
  // A long query narrows well enough with a spread of its pairs.
  constexpr size_t kMaxNeeds = 12;
  if (out.size() > kMaxNeeds) {
    std::vector<Need> spread;
    // Takes even steps that include the first and last need: of 23, the indexes 0, 2, 4 up to 22.
    // Leaving needs out can only add candidates, not lose a match.
    for (size_t i = 0; i < kMaxNeeds; ++i) spread.push_back(out[i * (out.size() - 1) / (kMaxNeeds - 1)]);
    out = std::move(spread);
  }
  return out;
}

// Gives 0 while there is no batch, which makes the whole transcript the tail.
Result<int64_t> watermark(sql::Db& db) {
  return scalar(db, "SELECT last_id FROM transcript_search_batch ORDER BY batch DESC LIMIT 1");
}

Status note_inserted(sql::Db& db, int64_t id) {
  // Ids grow by one whoever inserts: a multiple that another program's line took is made up
  // for at the next one (or the next opening), and the batch takes the whole tail.
  if (id % kBatchLines != 0) return {};
  auto wm = watermark(db);
  if (!wm) return std::move(wm).error();
  return write_batch(db, *wm);
}

Status catch_up(sql::Db& db) {
  auto wm = watermark(db);
  if (!wm) return std::move(wm).error();
  auto last = scalar(db, "SELECT MAX(id) FROM transcript");
  if (!last) return std::move(last).error();
  // The distance in ids stands in for the number of lines. A shorter tail stays unindexed, as the
  // search reads it directly.
  if (*last - *wm < kBatchLines) return {};
  return write_batch(db, *wm);
}

Status clear(sql::Db& db) {
  return db.exec_batch(
      "DELETE FROM transcript_search_gram; DELETE FROM transcript_search_batch; DELETE FROM transcript_search_stale;");
}

// Batches are cut by the number of lines read, excluded ones included, and each ends at the last
// id read, so together they cover the transcript without a gap.
Status rebuild(sql::Db& db) {
  if (auto s = clear(db); !s) return s;
  auto st = db.prepare("SELECT id, original, translation, " EXCLUDED " FROM transcript ORDER BY id");
  if (!st) return std::move(st).error();
  int64_t batch = 0, lines = 0, last = 0;
  auto b = std::make_unique<BatchBuilder>();
  for (;;) {
    auto more = st->step();
    if (!more) return std::move(more).error();
    if (!*more) break;
    last = sqlite3_column_int64(st->raw(), 0);
    add_row(*b, *st);
    if (++lines % kBatchLines == 0) {
      if (auto s = b->write(db, ++batch, last); !s) return s;
      b = std::make_unique<BatchBuilder>();
    }
  }
  // A remainder of zero means the loop has written the last batch already, or that there were no
  // lines.
  if (lines % kBatchLines != 0) return b->write(db, ++batch, last);
  return {};
}

// Groups used at most: the rarest few narrow as well as all, and each costs a row read per batch.
constexpr size_t kMaxGroups = 3;

// Needs with the same first character form a group, because one gram row answers them all. The
// groups are ordered by rarity, and the rarest one drives the walk over the batches.
Result<Candidates> Candidates::start(sql::Db& db, std::vector<Need> needs) {
  Candidates c(db);
  std::stable_sort(needs.begin(), needs.end(), [](const Need& a, const Need& b) { return a.first < b.first; });
  for (size_t i = 0; i < needs.size(); ++i) {
    if (i == 0 || needs[i].first != needs[i - 1].first) c.groups_.emplace_back();
    c.groups_.back().push_back(needs[i]);
  }
  auto newest = scalar(db, "SELECT MAX(batch) FROM transcript_search_batch");
  if (!newest) return std::move(newest).error();
  auto wm = watermark(db);
  if (!wm) return std::move(wm).error();
  c.watermark_ = *wm;

  // Rarity: the size of the group's row in the newest batch (none: rarest).
  std::vector<std::pair<int64_t, size_t>> sizes;
  for (size_t i = 0; i < c.groups_.size(); ++i) {
    auto st = db.cached("SELECT length(data) FROM transcript_search_gram WHERE batch = ?1 AND first = ?2");
    if (!st) return std::move(st).error();
    (*st)->bind(1, *newest).bind(2, static_cast<int64_t>(c.groups_[i][0].first));
    auto row = (*st)->step();
    if (!row) return std::move(row).error();
    sizes.emplace_back(*row ? sqlite3_column_int64((*st)->raw(), 0) : 0, i);
  }
  // Smallest row first: sizes 900, 0 and 40 put the second group first, then the third, then the
  // first.
  std::sort(sizes.begin(), sizes.end());
  std::vector<std::vector<Need>> ordered;
  for (size_t k = 0; k < sizes.size() && k < kMaxGroups; ++k) ordered.push_back(std::move(c.groups_[sizes[k].second]));
  c.groups_ = std::move(ordered);

  // CROSS JOIN makes SQLite keep the batches as the outer loop, with one gram lookup for each.
  // Batches that lack the driving character yield no row and are skipped.
  auto walk = db.prepare(
      "SELECT b.batch, b.first_id, b.last_id, g.data FROM transcript_search_batch b CROSS JOIN transcript_search_gram g"
      " ON g.batch = b.batch AND g.first = ?1 ORDER BY b.batch DESC");
  if (!walk) return std::move(walk).error();
  c.walk_ = std::move(*walk);
  c.walk_.bind(1, static_cast<int64_t>(c.groups_.empty() ? 0 : c.groups_[0][0].first));
  return c;
}

// Each call gives one set of ids: first the tail and the stale lines, then one batch at a time. An
// empty vector means that this set holds nothing and the caller should go on; no vector means the
// end.
Result<std::optional<std::vector<int64_t>>> Candidates::next(int64_t floor_id) {
  std::vector<int64_t> out;
  if (!tail_done_) {
    tail_done_ = true;
    if (auto s = append_ids(*db_, "SELECT id FROM transcript WHERE id > ?1", watermark_, out); !s) return s.error();
    if (auto s = append_ids(*db_, "SELECT id FROM transcript_search_stale WHERE id <= ?1", watermark_, out); !s)
      return s.error();
    return std::optional(std::move(out));
  }
  if (groups_.empty()) return std::optional<std::vector<int64_t>>{};
  auto more = walk_.step();
  if (!more) return std::move(more).error();
  sqlite3_stmt* raw = walk_.raw();
  // Going from newest to oldest, last_id does not rise, so once it is below floor_id the older
  // batches are too.
  if (!*more || sqlite3_column_int64(raw, 2) < floor_id) {
    walk_.reset();
    return std::optional<std::vector<int64_t>>{};
  }
  const int64_t batch = sqlite3_column_int64(raw, 0), base = sqlite3_column_int64(raw, 1);
  // The first need fills the result and each later one intersects with it, stopping as soon as no
  // id is left.
  auto take = [&](const uint8_t* p, const uint8_t* end, const std::vector<Need>& group, bool first) {
    for (const Need& need : group) {
      std::vector<int64_t> ids = ids_in(p, end, base, need);
      out = first ? std::move(ids) : intersect(out, ids);
      first = false;
      if (out.empty()) return;
    }
  };
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(raw, 3));
  take(p, p + sqlite3_column_bytes(raw, 3), groups_[0], true);
  for (size_t g = 1; g < groups_.size() && !out.empty(); ++g) {
    auto st = db_->cached("SELECT data FROM transcript_search_gram WHERE batch = ?1 AND first = ?2");
    if (!st) return std::move(st).error();
    (*st)->bind(1, batch).bind(2, static_cast<int64_t>(groups_[g][0].first));
    auto row = (*st)->step();
    if (!row) return std::move(row).error();
    if (!*row) return std::optional(std::vector<int64_t>{});  // no line of the batch has this character first
    const auto* q = static_cast<const uint8_t*>(sqlite3_column_blob((*st)->raw(), 0));
    take(q, q + sqlite3_column_bytes((*st)->raw(), 0), groups_[g], false);
  }
  return std::optional(std::move(out));
}

}  // namespace orvelle::storage::search_index
