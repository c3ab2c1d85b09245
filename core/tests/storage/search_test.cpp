// The history search through its index: every hit list must equal, row for row and in order,
// the one plain LIKE scan that the store used to run over every line.
#include <sqlite3.h>

#include <random>

#include "store_fixtures.h"
#include "storage/search_index.h"
#include "store_fixture.h"

namespace orvelle::storage {
namespace {

namespace fs = std::filesystem;
using search_index::kEnd;
using search_index::Need;

// The scan, as the store ran it before it had an index.
constexpr const char* kScan =
    "SELECT t.session_id, s.title, s.started_at, t.source, t.speaker_name, t.time_ms, t.original"
    " FROM transcript t JOIN sessions s ON s.id = t.session_id"
    " WHERE (t.original LIKE ?1 OR t.translation LIKE ?1)"
    " AND t.original NOT LIKE '[AI] %' AND t.original NOT LIKE '[提问] %'"
    " ORDER BY t.session_id DESC, t.time_ms ASC LIMIT ?2";

std::string describe(const SearchHit& h) {
  return std::to_string(h.session_id) + "|" + h.title + "|" + std::to_string(h.started_at) + "|" +
         (h.source == SpeakerTag::SelfSpeaker ? "self" : "others") + "|" + h.speaker_name.value_or("NULL") + "|" +
         std::to_string(h.time_ms) + "|" + h.original;
}

// Hits of the scan on its own connection, in the same form.
std::vector<std::string> scan(const fs::path& db, const std::string& query, uint32_t limit) {
  sqlite3* c = nullptr;
  sqlite3_open(db.c_str(), &c);
  sqlite3_stmt* st = nullptr;
  std::vector<std::string> out;
  if (sqlite3_prepare_v2(c, kScan, -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(c);
  } else {
    const std::string pattern = "%" + query + "%";
    sqlite3_bind_text(st, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, limit);
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto text = [&](int i) {
        const auto* t = sqlite3_column_text(st, i);
        return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, i)) : std::string("NULL");
      };
      SearchHit h;
      h.session_id = sqlite3_column_int64(st, 0);
      h.title = text(1);
      h.started_at = sqlite3_column_int64(st, 2);
      h.source = tag_from_text(text(3));
      if (sqlite3_column_type(st, 4) != SQLITE_NULL) h.speaker_name = text(4);
      h.time_ms = static_cast<int32_t>(sqlite3_column_int64(st, 5));
      h.original = text(6);
      out.push_back(describe(h));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(c);
  return out;
}

std::vector<std::string> searched(Storage& store, const std::string& query, uint32_t limit) {
  auto hits = store.search_transcript(query, limit);
  EXPECT_TRUE(hits) << query << ": " << (hits ? "" : hits.error().report());
  std::vector<std::string> out;
  if (hits)
    for (const auto& h : *hits) out.push_back(describe(h));
  return out;
}

TEST(SearchNeeds, LiteralRunsBetweenWildcardsFoldedAsLikeFoldsThem) {
  auto pair = [](uint32_t a, uint32_t b) { return Need{a, b, false}; };
  auto any = [](uint32_t a) { return Need{a, 0, true}; };
  struct Case {
    std::string query;
    std::optional<std::vector<Need>> want;
  };
  const Case cases[] = {
      {"Ab", std::vector<Need>{pair('a', 'b')}},
      {"预算", std::vector<Need>{pair(0x9884, 0x7B97)}},
      {"a%b_cd", std::vector<Need>{pair('c', 'd'), any('a'), any('b')}},
      {"50%", std::vector<Need>{pair('5', '0')}},
      {"x_x", std::vector<Need>{any('x')}},         // the same single character once
      {"d%cd", std::vector<Need>{pair('c', 'd')}},  // a pair already holds d
      {"É", std::vector<Need>{any(0xC9)}},          // only A-Z fold
      {"%", std::nullopt},
      {"_%_", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},    // LIKE stops at the NUL
      {"\xC3", std::vector<Need>{any(0xFFFD)}},  // a lone lead byte reads as U+FFFD
      {"\x80", std::vector<Need>{any(0x80)}},    // a lone continuation byte reads as itself
  };
  for (const auto& c : cases) EXPECT_EQ(search_index::needs_for(c.query), c.want) << c.query;

  EXPECT_EQ(search_index::like_chars("aZ\xE2\x82\xAC"), (std::vector<uint32_t>{'a', 'z', 0x20AC}));
  EXPECT_EQ(search_index::like_chars(std::string("ab\0c", 4)), (std::vector<uint32_t>{'a', 'b'}));
  EXPECT_LT(search_index::like_chars("\xF7\xBF\xBF\xBF\xBF\xBF")[0], kEnd)
      << "beyond the code space, below the end mark";
  // A long query keeps a spread of its pairs, the first and the last among them.
  const auto long_needs = search_index::needs_for("abcdefghijklmnopqrstuvwxy");
  ASSERT_TRUE(long_needs);
  EXPECT_LE(long_needs->size(), 12u);
  EXPECT_EQ(long_needs->front(), pair('a', 'b'));
  EXPECT_EQ(long_needs->back(), pair('x', 'y'));
}

// Words of the generated lines: Chinese, ASCII in mixed case, LIKE's own characters, a
// non-ASCII capital and invalid UTF-8.
const char* const kWords[] = {"会议", "预算",   "客户",   "上线",    "测试", "下周", "数据库", "季度目标",  "的",
                              "了",   "Budget", "budget", "BUDGET",  "plan", "Q3",   "review", "next week", "50%",
                              "a_c",  "É",      "é",      "[截图] ", "x",    "\xC3", "\x80z",  "100"};

std::string words(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i && rng() % 3 == 0) s += ' ';
    s += kWords[rng() % std::size(kWords)];
  }
  return s;
}

class SearchIdentity : public StoreTest {
 protected:
  TranscriptLine make(int64_t session, int32_t index, std::mt19937& rng) {
    TranscriptLine l;
    l.session_id = session;
    l.tag = rng() % 2 ? SpeakerTag::SelfSpeaker : SpeakerTag::Others;
    l.sentence_index = index;
    l.time_ms = index / 3 * 1000;  // lines of a session share times
    l.original = words(rng, 1 + static_cast<int>(rng() % 6));
    const uint32_t kind = rng() % 20;
    if (kind == 0) l.original = "[AI] " + l.original;
    if (kind == 1) l.original = "[ai] " + l.original;
    if (kind == 2) l.original = "[提问] " + l.original;
    if (rng() % 3 == 0) l.translation = words(rng, 2);
    if (rng() % 2) l.speaker_name = "Ann";
    return l;
  }

  // Lines over many sessions (some of them missing), with re-saves and deletions, so that the
  // index has several batches, stale lines and a tail.
  void fill() {
    std::mt19937 rng(11);
    for (int s = 0; s < 30; ++s) must(store_->begin_session("session " + std::to_string(s)));
    std::vector<TranscriptLine> saved;
    for (int i = 0; i < 7000; ++i) {
      const int64_t session = i % 97 == 0 ? 500 : 1 + (i / 230);
      auto l = make(session, i % 230 + static_cast<int>(rng() % 2) * 1000, rng);
      ASSERT_OK(store_->save_transcript(l));
      saved.push_back(l);
      if (i % 10 == 9) {  // a re-save of an earlier line, often one indexed by now
        auto again = saved[rng() % saved.size()];
        again.original = words(rng, 3);
        again.time_ms += 1;
        ASSERT_OK(store_->save_transcript(again));
      }
    }
    ASSERT_OK(store_->delete_session(3));
    for (int i = 0; i < 40; ++i) {
      const auto& l = saved[rng() % saved.size()];
      ASSERT_OK(store_->delete_transcript(l.session_id, l.tag, l.sentence_index));
    }
  }

  void expect_same(const std::string& query, uint32_t limit) {
    EXPECT_EQ(searched(*store_, query, limit), scan(db_path(), query, limit))
        << "query [" << query << "] limit " << limit;
  }
};

TEST_F(SearchIdentity, EveryQueryGivesTheScansHitsInItsOrder) {
  ASSERT_NO_FATAL_FAILURE(fill());
  ASSERT_GT(test::query_column(db_path(), "SELECT COUNT(*) FROM transcript_search_batch")[0], "1");
  ASSERT_NE(test::query_column(db_path(), "SELECT COUNT(*) FROM transcript_search_stale")[0], "0");

  std::vector<std::string> queries = {
      "会议", "预",     "的",   "预算会议", "数据库", "季度目标",     "budget",    "BuDgEt", "next week", "50%",
      "0%1",  "a_c",    "a%c",  "_",        "%",      "%%",           "预算%客户", "É",      "é",         "\xC3",
      "\x80", "[截图]", "[AI]", "ai]",      "AI",     "nothing here", "z",         "xx",     "t 1",       "Ann"};
  // Pieces of stored lines, cut at any byte, some in upper case: their hits are many, few or one.
  std::mt19937 rng(5);
  auto lines = test::query_column(db_path(), "SELECT original || ' ' || translation FROM transcript");
  for (int i = 0; i < 150; ++i) {
    const std::string& line = lines[rng() % lines.size()];
    if (line.empty()) continue;
    const size_t from = rng() % line.size();
    std::string piece = line.substr(from, 1 + rng() % 9);
    if (i % 4 == 0)
      for (char& c : piece)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    queries.push_back(piece);
  }
  for (const auto& q : queries)
    for (uint32_t limit : {200u, 7u, 100000u}) expect_same(q, limit);
  // A pattern longer than LIKE takes fails as the scan does, not with an empty list.
  EXPECT_FALSE(store_->search_transcript(std::string(60000, 'a'), 200));
}

TEST_F(SearchIdentity, LinesChangedAfterIndexingAreFoundByTheirNewText) {
  must(store_->begin_session("one"));
  std::mt19937 rng(3);
  for (int i = 0; i < 2100; ++i) {
    auto l = make(1, i, rng);
    l.original = "line " + std::to_string(i);
    ASSERT_OK(store_->save_transcript(l));
  }
  ASSERT_EQ(test::query_column(db_path(), "SELECT COUNT(*) FROM transcript_search_batch")[0], "1");
  TranscriptLine l = make(1, 10, rng);
  l.tag = tag_from_text(test::query_column(db_path(), "SELECT source FROM transcript WHERE sentence_index = 10")[0]);
  l.original = "zebra crossing";
  ASSERT_OK(store_->save_transcript(l));
  expect_same("zebra", 200);
  ASSERT_EQ(searched(*store_, "zebra", 200).size(), 1u);
  expect_same("line 10", 200);

  // Deleted, the line is gone although its pairs are still listed.
  ASSERT_OK(store_->delete_transcript(1, l.tag, 10));
  EXPECT_TRUE(searched(*store_, "zebra", 200).empty());
  ASSERT_OK(store_->clear_history());
  EXPECT_EQ(test::query_column(db_path(),
                               "SELECT (SELECT COUNT(*) FROM transcript_search_gram) + (SELECT COUNT(*) "
                               "FROM transcript_search_batch) + (SELECT COUNT(*) FROM "
                               "transcript_search_stale)")[0],
            "0");
  must(store_->begin_session("two"));
  auto fresh = make(2, 0, rng);
  fresh.original = "zebra again";
  ASSERT_OK(store_->save_transcript(fresh));
  EXPECT_EQ(searched(*store_, "zebra", 200).size(), 1u);
}

TEST_F(SearchIdentity, ALineAndItsIndexCommitTogether) {
  must(store_->begin_session("one"));
  std::mt19937 rng(8);
  for (int i = 1; i < search_index::kBatchLines; ++i) ASSERT_OK(store_->save_transcript(make(1, i, rng)));
  // The save whose line ends the batch cannot write the batch: the line is not stored either.
  test::run_sql(
      db_path(),
      "CREATE TRIGGER refuse BEFORE INSERT ON transcript_search_batch BEGIN SELECT RAISE(ABORT, 'full'); END;");
  auto last = make(1, 99999, rng);
  last.original = "the last line";
  auto failed = store_->save_transcript(last);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "full");
  EXPECT_EQ(test::query_column(db_path(), "SELECT COUNT(*) FROM transcript WHERE original = 'the last line'")[0], "0");
  // A re-save of an indexed line and its stale mark likewise.
  test::run_sql(db_path(), "DROP TRIGGER refuse;");
  ASSERT_OK(store_->save_transcript(last));
  ASSERT_EQ(test::query_column(db_path(), "SELECT COUNT(*) FROM transcript_search_batch")[0], "1");
  test::run_sql(
      db_path(),
      "CREATE TRIGGER refuse BEFORE INSERT ON transcript_search_stale BEGIN SELECT RAISE(ABORT, 'full'); END;");
  last.original = "changed";
  EXPECT_FALSE(store_->save_transcript(last));
  EXPECT_EQ(test::query_column(db_path(), "SELECT COUNT(*) FROM transcript WHERE original = 'changed'")[0], "0");
  test::run_sql(db_path(), "DROP TRIGGER refuse;");
  ASSERT_OK(store_->save_transcript(last));
  EXPECT_EQ(searched(*store_, "changed", 10).size(), 1u);
}

// Another program writing the file while the store has it open: a viewer that edits a line, a
// script that deletes or adds some, a tool that puts a line back under an old id. The next
// search finds exactly what the scan finds.
TEST_F(SearchIdentity, LinesWrittenByAnotherConnectionAreFoundAsTheScanFindsThem) {
  must(store_->begin_session("one"));
  for (int i = 0; i < 2100; ++i) {
    TranscriptLine l;
    l.session_id = 1;
    l.sentence_index = i;
    l.time_ms = i * 10;
    l.original = "line " + std::to_string(i);
    ASSERT_OK(store_->save_transcript(l));
  }
  ASSERT_EQ(test::query_column(db_path(), "SELECT MAX(last_id) FROM transcript_search_batch")[0], "2048");
  const std::vector<std::string> queries = {"banana", "split", "cherry", "line 30", "line 3",    "line 10",
                                            "apple",  "kiwi",  "line 7", "bread",   "line 2099", "moved"};
  auto expect_all_same = [&](const char* when) {
    for (const auto& q : queries)
      EXPECT_EQ(searched(*store_, q, 200), scan(db_path(), q, 200)) << when << ": [" << q << "]";
  };
  const std::string old_id = test::query_column(db_path(), "SELECT id FROM transcript WHERE sentence_index = 30")[0];
  test::run_sql(db_path(),
                "UPDATE transcript SET original = 'banana split' WHERE sentence_index = 10;"
                "UPDATE transcript SET translation = 'cherry pie' WHERE sentence_index = 20;"
                "DELETE FROM transcript WHERE sentence_index = 30;"
                "INSERT INTO transcript(id, session_id, source, sentence_index, original, created_at) VALUES (" +
                    old_id +
                    ", 1, 'self', 9000, 'banana bread', 1);"
                    "UPDATE transcript SET original = 'kiwi' WHERE sentence_index = 2099;"
                    "UPDATE transcript SET id = 5000, original = 'moved' WHERE sentence_index = 700;");
  expect_all_same("after the other program's edits");
  EXPECT_EQ(searched(*store_, "banana", 200).size(), 2u);

  // Many lines added by the other program: past a whole batch, without a save of ours.
  std::string many = "BEGIN;";
  for (int i = 0; i < 2500; ++i)
    many += "INSERT INTO transcript(session_id, source, sentence_index, original, created_at) VALUES (1, 'others', " +
            std::to_string(i) + ", 'apple " + std::to_string(i) + "', 1);";
  test::run_sql(db_path(), many + "COMMIT;");
  expect_all_same("after the other program's lines");
  // The next opening writes them into a batch; what the other program changes later still counts.
  store_.reset();
  auto reopened = Storage::open(db_path().string());
  ASSERT_TRUE(reopened);
  store_ = std::move(*reopened);
  EXPECT_EQ(test::query_column(db_path(),
                               "SELECT COUNT(*) FROM transcript WHERE id > (SELECT MAX(last_id) FROM "
                               "transcript_search_batch)")[0],
            "0");
  test::run_sql(db_path(),
                "UPDATE transcript SET original = 'apple and banana' WHERE sentence_index = 7 AND source = 'others';"
                "DELETE FROM transcript WHERE original = 'banana split';");
  expect_all_same("after edits of lines in the new batch");
  EXPECT_EQ(searched(*store_, "banana", 200).size(), 2u);
}

TEST(SearchMigration, WhatAnOlderProgramWroteIsIndexedAtTheNextOpening) {
  // An older program that keeps its own schema version and writes without the index (version
  // 4), and the previous program, whose file has the index but not its triggers (version 5).
  for (int older : {4, 5}) {
    SCOPED_TRACE(older);
    test::TempHome home;
    const fs::path db = home.path() / "shared.db";
    {
      auto store = Storage::open(db.string());
      ASSERT_TRUE(store);
      must((*store)->begin_session("s"));
      std::mt19937 rng(1);
      for (int i = 0; i < 2500; ++i) {
        TranscriptLine l;
        l.session_id = 1;
        l.sentence_index = i;
        l.original = words(rng, 3) + " #" + std::to_string(i);
        ASSERT_OK((*store)->save_transcript(l));
      }
    }
    test::run_sql(db,
                  "DROP TRIGGER transcript_search_inserted; DROP TRIGGER transcript_search_updated;"
                  "PRAGMA user_version=" +
                      std::to_string(older) +
                      "; UPDATE transcript SET original = 'rewritten by hand' WHERE sentence_index = 5;"
                      "INSERT INTO transcript(session_id, source, sentence_index, original, created_at) VALUES (1, "
                      "'self', 9000, 'rewritten too', 1);");
    auto store = Storage::open(db.string());
    ASSERT_TRUE(store);
    EXPECT_EQ(test::user_version(db), 6);
    EXPECT_EQ(searched(**store, "rewritten", 200), scan(db, "rewritten", 200));
    EXPECT_EQ(searched(**store, "rewritten", 200).size(), 2u);
    EXPECT_EQ(searched(**store, "#5", 200), scan(db, "#5", 200)) << "the old text of the rewritten line is gone";
  }
}

}  // namespace
}  // namespace orvelle::storage
