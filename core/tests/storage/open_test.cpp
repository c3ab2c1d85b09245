// Where the store lives and how it is opened, migrated and de-duplicated. Each test runs in its
// own process (the slot is process-wide), with a fresh HOME that is also the working directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "store_fixtures.h"
#include "storage/storage.h"
#include "support/temp_home.h"

namespace orvelle::storage {
namespace {

namespace fs = std::filesystem;
using test::columns;
using test::query_column;
using test::run_sql;
using test::TempHome;
using test::user_version;

// Opens the shared store and returns what that wrote to stderr. The slot keeps a store once it is
// open, so the opening lines can be seen just on the first successful call in a test.
std::string capture_ensure(Storage** out = nullptr) {
  testing::internal::CaptureStderr();
  Storage* s = ensure();
  if (out) *out = s;
  return testing::internal::GetCapturedStderr();
}

TEST(StorePath, DefaultIsTheDataFolder) {
  TempHome home;
  Storage* s = nullptr;
  const std::string err = capture_ensure(&s);
  ASSERT_NE(s, nullptr);
  const fs::path db = home.data_dir() / "orvelle.db";
  EXPECT_EQ(s->path(), db.string());
  EXPECT_TRUE(fs::exists(db));
  EXPECT_EQ(err, "[storage] db=" + db.string() + "\n");
  EXPECT_EQ(ensure(), s);  // the slot keeps the one store
}

// Being set is not enough for the variable to count: an empty value falls back to the data folder,
// as if it were unset.
TEST(StorePath, OrvelleDbOverridesAndEmptyIsIgnored) {
  TempHome home;
  ::setenv("ORVELLE_DB", "", 1);
  ASSERT_NE(ensure(), nullptr);
  EXPECT_EQ(ensure()->path(), (home.data_dir() / "orvelle.db").string());
}

TEST(StorePath, OrvelleDbThatIsNotValidTextIsIgnored) {
  TempHome home;
  // A lone E9 byte followed by a dot is not a valid UTF-8 sequence.
  const std::string bad = (home.path() / "caf\xE9.db").string();  // Latin-1, not UTF-8
  ::setenv("ORVELLE_DB", bad.c_str(), 1);
  ASSERT_NE(ensure(), nullptr);
  EXPECT_EQ(ensure()->path(), (home.data_dir() / "orvelle.db").string());
  // Looks for a file under the raw name or a repaired form of it; either would show that the value
  // had been used after all.
  for (const auto& e : fs::directory_iterator(home.path()))
    EXPECT_EQ(e.path().filename().string().find("caf"), std::string::npos) << "opened " << e.path();
}

TEST(StorePath, OrvelleDbIsUsedUnchanged) {
  TempHome home;
  const fs::path custom = home.path() / "custom.sqlite";
  ::setenv("ORVELLE_DB", custom.c_str(), 1);
  ASSERT_NE(ensure(), nullptr);
  EXPECT_EQ(ensure()->path(), custom.string());
  EXPECT_FALSE(fs::exists(home.data_dir())) << "no folder is created for ORVELLE_DB";
}

// With no home there is no data folder, so the store opens a relative path. TempHome made its
// folder the working directory, which is where the file then appears.
TEST(StorePath, NoHomeUsesTheWorkingDirectory) {
  TempHome home;
  ::unsetenv("HOME");
  EXPECT_FALSE(app_data_dir().has_value());
  ASSERT_NE(ensure(), nullptr);
  EXPECT_EQ(ensure()->path(), "orvelle.db");
  EXPECT_TRUE(fs::exists(home.path() / "orvelle.db"));
}

// An unset, empty or relative value falls back to `.local/share` under the home folder; an
// absolute one is used as the base. The application's own folder name is added in each case.
TEST(StorePath, DataFolderFollowsXdgDataHome) {
  TempHome home;
  struct Case {
    const char* xdg;  // nullptr: unset
    fs::path want;
  };
  const Case cases[] = {
      {nullptr, home.path() / ".local" / "share" / "Parlivo"},
      {"", home.path() / ".local" / "share" / "Parlivo"},
      {"relative/data", home.path() / ".local" / "share" / "Parlivo"},
      {"/srv/xdg-data", fs::path("/srv/xdg-data") / "Parlivo"},
  };
  for (const auto& c : cases) {
    if (c.xdg)
      ::setenv("XDG_DATA_HOME", c.xdg, 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    auto dir = app_data_dir();
    ASSERT_TRUE(dir) << (c.xdg ? c.xdg : "(unset)");
    EXPECT_EQ(*dir, c.want) << (c.xdg ? c.xdg : "(unset)");
  }
  ::unsetenv("XDG_DATA_HOME");
}

// Asking for the data folder is what performs the move, so the call has a side effect on disk. The
// first call finds just the old folder and renames it, marker included. The second finds both and
// must not merge or replace either.
TEST(StorePath, LegacyFolderIsMovedOnlyWhenTheNewOneIsMissing) {
  TempHome home;
  const fs::path legacy = home.data_dir().parent_path() / "Orvelle";
  fs::create_directories(legacy);
  std::ofstream(legacy / "marker") << "x";
  auto dir = app_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(fs::exists(*dir / "marker"));
  EXPECT_FALSE(fs::exists(legacy));

  // Both present: neither is touched.
  fs::create_directories(legacy);
  std::ofstream(legacy / "other") << "y";
  // The result is not needed; the call is made for the move it might attempt.
  app_data_dir();
  EXPECT_TRUE(fs::exists(legacy / "other"));
  EXPECT_FALSE(fs::exists(*dir / "other"));
}

// The old file has one table and version 4, so opening the copy must also create what is missing.
// The source stays where it was, and the copy is made from it before the store is opened.
TEST(StorePath, LegacyWorkingDirectoryDatabaseIsCopiedWhole) {
  TempHome home;
  run_sql(home.path() / "orvelle.db",
          "PRAGMA journal_mode=WAL; CREATE TABLE sessions(id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL "
          "DEFAULT '', started_at INTEGER NOT NULL, ended_at INTEGER); INSERT INTO sessions(title, started_at) "
          "VALUES ('old', 1); PRAGMA user_version=4;");
  Storage* s = nullptr;
  const std::string err = capture_ensure(&s);
  ASSERT_NE(s, nullptr);
  const fs::path db = home.data_dir() / "orvelle.db";
  EXPECT_NE(err.find("[storage] migrated legacy db from CWD to " + db.string() + "\n"), std::string::npos) << err;
  EXPECT_EQ(query_column(db, "SELECT title FROM sessions"), std::vector<std::string>{"old"});
  EXPECT_TRUE(fs::exists(home.path() / "orvelle.db")) << "the working-directory copy stays";
  // A leftover `.part` name would be an unfinished copy that was never renamed into place.
  for (const auto& e : fs::directory_iterator(home.data_dir()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

// Both places hold a database here. The one in the data folder wins: its row survives, and no
// message claims a migration.
TEST(StorePath, ExistingDatabaseIsNeverOverwrittenAndNoLegacyMeansNoLine) {
  TempHome home;
  fs::create_directories(home.data_dir());
  run_sql(home.data_dir() / "orvelle.db", "CREATE TABLE keep(x); INSERT INTO keep VALUES (42);");
  run_sql(home.path() / "orvelle.db", "CREATE TABLE legacy(x);");
  std::string err = capture_ensure();
  EXPECT_EQ(err.find("migrated"), std::string::npos);
  EXPECT_EQ(query_column(home.data_dir() / "orvelle.db", "SELECT x FROM keep"), std::vector<std::string>{"42"});
}

TEST(StorePath, NoLegacyDatabaseNoCopyNoLine) {
  TempHome home;
  const std::string err = capture_ensure();
  EXPECT_EQ(err.find("migrated"), std::string::npos);
}

// A new file must end at version 6 in WAL mode with the same tables, indexes and triggers a
// migrated one has. Column order is compared too, so a column added elsewhere than expected fails
// the test.
TEST(StoreOpen, NewFileGetsTheWholeSchema) {
  TempHome home;
  ASSERT_NE(ensure(), nullptr);
  const fs::path db = home.data_dir() / "orvelle.db";
  EXPECT_EQ(user_version(db), 6);
  EXPECT_EQ(query_column(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // Ordering by rowid lists the objects as they were created, so this fixes the order of creation
  // as well as the names. SQLite's internal objects, such as automatic indexes, are filtered out.
  EXPECT_EQ(
      query_column(db,
                   "SELECT name FROM sqlite_master WHERE type IN ('table','index','trigger') AND name NOT "
                   "LIKE 'sqlite_%' ORDER BY rowid"),
      (std::vector<std::string>{"audio_outbox", "sessions", "transcript", "voiceprint", "segments",
                                "idx_segments_session", "transcript_search_batch", "transcript_search_gram",
                                "transcript_search_stale", "transcript_search_inserted", "transcript_search_updated"}));
  EXPECT_EQ(columns(db, "transcript"),
            (std::vector<std::string>{"id", "session_id", "source", "sentence_index", "time_ms", "original",
                                      "translation", "speaker_id", "speaker_name", "local_label", "created_at"}));
  EXPECT_EQ(columns(db, "voiceprint"),
            (std::vector<std::string>{"id", "name", "dim", "embedding", "created_at", "groups"}));
  EXPECT_EQ(columns(db, "segments"), (std::vector<std::string>{"id", "session_id", "seq", "title", "start_ms", "end_ms",
                                                               "summary", "summarized_upto", "created_at"}));
}

// Older layouts, as earlier versions of the application left them.
constexpr const char* kOldSessions =
    "CREATE TABLE sessions(id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL DEFAULT '', started_at INTEGER "
    "NOT NULL, ended_at INTEGER); INSERT INTO sessions(title, started_at) VALUES ('s', 1);"
    "CREATE TABLE audio_outbox(id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT NOT NULL, data BLOB NOT NULL, "
    "created_at INTEGER NOT NULL); INSERT INTO audio_outbox(source, data, created_at) VALUES ('self', X'0102', 1);"
    "CREATE TABLE segments(id INTEGER PRIMARY KEY AUTOINCREMENT, session_id INTEGER NOT NULL, seq INTEGER NOT NULL, "
    "title TEXT NOT NULL DEFAULT '', start_ms INTEGER NOT NULL DEFAULT 0, end_ms INTEGER, summary TEXT NOT NULL "
    "DEFAULT '', summarized_upto INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);"
    "INSERT INTO segments(session_id, seq, created_at) VALUES (1, 1, 1);";
// The layout before groups existed. Its blob is the single float 1.0 in little-endian order,
// matching the declared dimension of 1.
constexpr const char* kVoiceprintNoGroups =
    "CREATE TABLE voiceprint(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL DEFAULT '', dim INTEGER NOT "
    "NULL, embedding BLOB NOT NULL, created_at INTEGER NOT NULL); INSERT INTO voiceprint(name, dim, embedding, "
    "created_at) VALUES ('v', 1, X'0000803F', 1);";
// The group 'team' is there to show that a file which already has the column keeps its value.
constexpr const char* kVoiceprintWithGroups =
    "CREATE TABLE voiceprint(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL DEFAULT '', dim INTEGER NOT "
    "NULL, embedding BLOB NOT NULL, created_at INTEGER NOT NULL, groups TEXT NOT NULL DEFAULT ''); INSERT INTO "
    "voiceprint(name, dim, embedding, created_at, groups) VALUES ('v', 1, X'0000803F', 1, 'team');";
// These lines have no session, time or translation column. The migration drops the table, so 'old
// line' must be gone afterwards.
constexpr const char* kTranscriptV1 =
    "CREATE TABLE transcript(id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT NOT NULL, sentence_index INTEGER NOT "
    "NULL, original TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL); INSERT INTO transcript(source, "
    "sentence_index, original, created_at) VALUES ('self', 0, 'old line', 1);";
// Lines belong to a session here and are unique by session, source and index, but there are no
// speaker columns yet. The migration has to add those and keep the row.
constexpr const char* kTranscriptV2 =
    "CREATE TABLE transcript(id INTEGER PRIMARY KEY AUTOINCREMENT, session_id INTEGER NOT NULL DEFAULT 0, source TEXT "
    "NOT NULL, sentence_index INTEGER NOT NULL, time_ms INTEGER NOT NULL DEFAULT 0, original TEXT NOT NULL DEFAULT "
    "'', translation TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, UNIQUE(session_id, source, "
    "sentence_index)); INSERT INTO transcript(session_id, source, sentence_index, original, created_at) VALUES (1, "
    "'self', 0, 'kept line', 1);";
// Has the three speaker columns. The version 4 case uses it too, as that case differs from version
// 3 in the voiceprint table, not in this one.
constexpr const char* kTranscriptV3 =
    "CREATE TABLE transcript(id INTEGER PRIMARY KEY AUTOINCREMENT, session_id INTEGER NOT NULL DEFAULT 0, source TEXT "
    "NOT NULL, sentence_index INTEGER NOT NULL, time_ms INTEGER NOT NULL DEFAULT 0, original TEXT NOT NULL DEFAULT "
    "'', translation TEXT NOT NULL DEFAULT '', speaker_id TEXT, speaker_name TEXT, local_label TEXT, created_at "
    "INTEGER NOT NULL, UNIQUE(session_id, source, sentence_index)); INSERT INTO transcript(session_id, source, "
    "sentence_index, original, speaker_name, created_at) VALUES (1, 'self', 0, 'kept line', 'Ann', 1);";

// One old file and what must be left of it. `layout` is the SQL that builds the file;
// `lines_after` is empty when the migration drops the transcript, and `groups_after` is empty when
// the column is newly added.
struct MigrationCase {
  const char* name;
  int version;
  std::string layout;
  std::vector<std::string> lines_after;
  std::string groups_after;
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of a dump
// of the struct's bytes.
void PrintTo(const MigrationCase& c, std::ostream* os) { *os << c.name; }

class StoreMigration : public testing::TestWithParam<MigrationCase> {};

// Builds an old file, opens it through the environment variable and inspects it over a separate
// connection. Beyond the version number, it checks that kept lines can be searched and that
// sessions, outbox, segments and voiceprints came through.
TEST_P(StoreMigration, ReachesTheCurrentVersionKeepingWhatItShould) {
  const auto& c = GetParam();
  TempHome home;
  const fs::path db = home.path() / "old.db";
  run_sql(db, c.layout + "PRAGMA user_version=" + std::to_string(c.version) + ";");
  ::setenv("ORVELLE_DB", db.c_str(), 1);
  Storage* store = ensure();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(user_version(db), 6);
  EXPECT_EQ(query_column(db, "SELECT original FROM transcript"), c.lines_after);
  // Kept lines are indexed by the migration: nothing is left to the unindexed tail.
  EXPECT_EQ(query_column(db, "SELECT COUNT(*) FROM transcript WHERE id > (SELECT COALESCE(MAX(last_id), 0) FROM "
                             "transcript_search_batch)"),
            std::vector<std::string>{"0"});
  // 'kept line' contains the search word, so one hit is expected where the line was kept and none
  // for version 1.
  auto hits = store->search_transcript("line", 10);
  ASSERT_TRUE(hits) << hits.error().report();
  EXPECT_EQ(hits->size(), c.lines_after.size());
  auto cols = columns(db, "transcript");
  for (const char* col : {"session_id", "time_ms", "speaker_id", "speaker_name", "local_label"})
    EXPECT_NE(std::find(cols.begin(), cols.end(), col), cols.end()) << col;
  EXPECT_EQ(query_column(db, "SELECT title FROM sessions"), std::vector<std::string>{"s"});
  EXPECT_EQ(query_column(db, "SELECT COUNT(*) FROM audio_outbox"), std::vector<std::string>{"1"});
  EXPECT_EQ(query_column(db, "SELECT COUNT(*) FROM segments"), std::vector<std::string>{"1"});
  EXPECT_EQ(query_column(db, "SELECT groups FROM voiceprint"), std::vector<std::string>{c.groups_after});
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StoreMigration,
    testing::Values(
        MigrationCase{"v1_drops_transcript", 1, std::string(kOldSessions) + kVoiceprintNoGroups + kTranscriptV1, {}, ""},
        MigrationCase{"v2_adds_speaker_columns", 2, std::string(kOldSessions) + kVoiceprintNoGroups + kTranscriptV2,
                      {"kept line"}, ""},
        MigrationCase{"v3_adds_groups", 3, std::string(kOldSessions) + kVoiceprintNoGroups + kTranscriptV3,
                      {"kept line"}, ""},
        MigrationCase{"v4_keeps_groups", 4, std::string(kOldSessions) + kVoiceprintWithGroups + kTranscriptV3,
                      {"kept line"}, "team"}),
    [](const auto& info) { return std::string(info.param.name); });

// 150 lines in the version-1 transcript layout.
std::string v1_lines() {
  std::string sql = kTranscriptV1;
  for (int i = 1; i < 150; ++i)
    sql += "INSERT INTO transcript(source, sentence_index, original, created_at) VALUES ('self', " +
           std::to_string(i) + ", 'line " + std::to_string(i) + "', 1);";
  return sql;
}

// A copy is due when the upgrade will drop stored lines, that is for versions 0 and 1 with a
// transcript table. Version 0 without that table is treated as a new file, and from version 2 on
// the lines are kept, so those cases must not report a backup.
TEST(StoreBackup, ADropOfStoredLinesIsPrecededByACopyBesideTheFile) {
  struct Case {
    const char* name;
    int version;
    bool transcript;  // the file has a transcript table
    bool copied;
  };
  const Case cases[] = {
      {"v1", 1, true, true},  {"v0_legacy", 0, true, true}, {"v0_new", 0, false, false},
      {"v2", 2, true, false}, {"v4", 4, true, false},
  };
  for (const auto& c : cases) {
    TempHome home;
    const fs::path dir = home.path() / "elsewhere";
    fs::create_directories(dir);
    const fs::path db = dir / "custom.db";
    // The copy sits beside the database and carries the version it was taken from, for example
    // `custom.db.bak-v1`.
    const fs::path copy = dir / ("custom.db.bak-v" + std::to_string(c.version));
    std::string layout = kOldSessions;
    if (c.transcript) layout += c.version <= 1 ? v1_lines() : kTranscriptV3;
    run_sql(db, "PRAGMA journal_mode=WAL;" + layout + "PRAGMA user_version=" + std::to_string(c.version) + ";");
    // Not a database, so the query on the copy further down would fail if this file were left in
    // place.
    std::ofstream(copy) << "an older copy";  // replaced by the newest one

    testing::internal::CaptureStderr();
    auto store = Storage::open(db.string());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store) << c.name << ": " << store.error().report();
    const std::string line = "[storage] backed up the version " + std::to_string(c.version) + " database to " +
                             copy.string() + "\n";
    if (!c.copied) {
      EXPECT_EQ(err.find("backed up"), std::string::npos) << c.name;
      continue;
    }
    EXPECT_NE(err.find(line), std::string::npos) << c.name << ": " << err;
    // The copy has the 150 lines while the opened database has none, which shows that the copy was
    // taken before the drop.
    EXPECT_EQ(query_column(copy, "SELECT COUNT(*) FROM transcript"), std::vector<std::string>{"150"}) << c.name;
    EXPECT_EQ(query_column(db, "SELECT COUNT(*) FROM transcript"), std::vector<std::string>{"0"}) << c.name;
    // The copy holds the same private text as the database, so the owner alone may read and write
    // it.
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << c.name;
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << c.name << ": " << e.path();
  }
}

// The same backup reached through `ensure()` and the default path, where the test above opens a
// chosen path directly. The copy must land next to the database, inside the data folder.
TEST(StoreBackup, TheDataFolderDatabaseIsCopiedIntoTheDataFolder) {
  TempHome home;
  fs::create_directories(home.data_dir());
  const fs::path db = home.data_dir() / "orvelle.db";
  run_sql(db, std::string(kOldSessions) + v1_lines() + "PRAGMA user_version=1;");
  const std::string err = capture_ensure();
  ASSERT_NE(current(), nullptr);
  const fs::path copy = home.data_dir() / "orvelle.db.bak-v1";
  EXPECT_NE(err.find("[storage] backed up the version 1 database to " + copy.string() + "\n"), std::string::npos)
      << err;
  EXPECT_EQ(query_column(copy, "SELECT original FROM transcript WHERE sentence_index = 149"),
            std::vector<std::string>{"line 149"});
}

// The drop depends on the backup having succeeded. If the copy cannot be put in place, the opening
// fails as a whole and the 150 lines remain in the old file, so a later attempt can still save
// them.
TEST(StoreBackup, AFailedCopyFailsTheOpeningAndDropsNothing) {
  TempHome home;
  const fs::path dir = home.path() / "ro";
  fs::create_directories(dir);
  const fs::path db = dir / "x.db";
  run_sql(db, std::string(kOldSessions) + v1_lines() + "PRAGMA user_version=1;");
  // A folder in the copy's place: it cannot be renamed there.
  fs::create_directory(dir / "x.db.bak-v1");
  auto store = Storage::open(db.string());
  EXPECT_FALSE(store);
  EXPECT_EQ(query_column(db, "SELECT COUNT(*) FROM transcript"), std::vector<std::string>{"150"});
}

// SQLite creates a missing file but not a missing folder, so the first call fails. That failure
// must not be remembered: once the folder exists, the next call opens the store and fills the
// slot.
TEST(StoreOpen, FailedOpeningIsRetriedByTheNextCall) {
  TempHome home;
  const fs::path dir = home.path() / "later";
  const fs::path db = dir / "x.db";
  ::setenv("ORVELLE_DB", db.c_str(), 1);
  // A non-null start value, so the null check below proves that the helper stored the result of
  // `ensure()`. The pointer is never dereferenced.
  Storage* s = reinterpret_cast<Storage*>(1);
  const std::string err = capture_ensure(&s);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(err, "storage init failed: open sqlite " + db.string() + "\n");
  EXPECT_EQ(current(), nullptr);

  fs::create_directories(dir);
  s = ensure();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(current(), s);
  auto id = s->begin_session("after");
  ASSERT_TRUE(id);
  // The first session in a fresh database gets id 1, so the failed attempt left nothing behind.
  EXPECT_EQ(*id, 1);
}

// Sixteen threads race for the empty slot. They must get the same pointer, and the log must have
// one opening line; a second line would mean that a losing thread had opened the file as well.
TEST(StoreOpen, SimultaneousFirstCallsOpenOneConnection) {
  TempHome home;
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  std::vector<Storage*> got(16);
  // Each thread writes its own element and the vector is not resized meanwhile, so the results
  // need no lock. The index is captured by value because the loop changes it.
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = ensure(); });
  for (auto& t : threads) t.join();
  const std::string err = testing::internal::GetCapturedStderr();
  for (Storage* s : got) EXPECT_EQ(s, got[0]);
  ASSERT_NE(got[0], nullptr);
  size_t lines = 0;
  for (size_t p = err.find("[storage] db="); p != std::string::npos; p = err.find("[storage] db=", p + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << err;
}

// Reads the first matching embedding through SQL as hex, turns each pair of digits into a byte and
// decodes the floats. For example, "0000803F" gives 1.0. With no matching row the result is empty.
std::vector<float> decode_column(const fs::path& db, const std::string& where) {
  auto hex = query_column(db, "SELECT hex(embedding) FROM voiceprint WHERE " + where);
  if (hex.empty()) return {};
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex[0].size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex[0].substr(i, 2), nullptr, 16)));
  return bytes_to_f32s(bytes);
}

// Names are compared without outer spaces or letter case, and rows merge when the declared
// dimension matches too. The lowest id survives with its own spelling. So row 5 joins row 1 and
// row 9 joins row 8, while Bob keeps three rows, for dimensions 3, 4 and 2.
TEST(StoreDedupe, SameNameAndDimensionBecomeOneNormalisedRow) {
  TempHome home;
  const fs::path db = home.path() / "vp.db";
  using test::blob_of;
  // The layout seeds a row of its own, which is removed so that the ids below are the whole table.
  std::string sql = std::string(kVoiceprintWithGroups) + "DELETE FROM voiceprint;";
  auto add = [&](int id, const std::string& name, const std::vector<float>& v) {
    sql += "INSERT INTO voiceprint(id, name, dim, embedding, created_at) VALUES (" + std::to_string(id) + ", '" + name +
           "', " + std::to_string(v.size()) + ", " + blob_of(v) + ", 1);";
  };
  add(1, "Alice", {1, 0});
  add(2, "Bob", {0, 1, 0});
  add(5, " alice ", {0, 1});
  add(6, "Bob", {1, 0, 0, 0});        // another dimension: kept apart
  add(7, "ALICE", {1, 1, 1});         // declared dim 3: its own group
  add(8, "Zed", {0, 0});
  add(9, "zed", {0, 0});              // mean of zeros stays as it is
  add(10, "Bob", {1, 0});             // dim 2 differs from Bob's dim 3: its own group
  // Declares dimension 3 but stores 4 bytes, a single float. It falls into Bob's group for
  // dimension 3 by its declaration, yet its vector cannot be averaged with three values.
  sql += "INSERT INTO voiceprint(id, name, dim, embedding, created_at) VALUES (11, 'Bob', 3, X'0000803F', 1);";
  sql += "PRAGMA user_version=4;";
  run_sql(db, sql);
  ::setenv("ORVELLE_DB", db.c_str(), 1);
  ASSERT_NE(ensure(), nullptr);

  EXPECT_EQ(query_column(db, "SELECT id || ':' || name || ':' || dim FROM voiceprint ORDER BY id"),
            (std::vector<std::string>{"1:Alice:2", "2:Bob:3", "6:Bob:4", "7:ALICE:3", "8:Zed:2", "10:Bob:2"}));
  const auto alice = decode_column(db, "id = 1");
  ASSERT_EQ(alice.size(), 2u);
  // The mean of {1, 0} and {0, 1} is {0.5, 0.5}, whose length is about 0.707; dividing by it gives
  // 1/√2 for each part.
  EXPECT_FLOAT_EQ(alice[0], 1 / std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(alice[1], 1 / std::sqrt(2.0f));
  // Row 11 had a shorter vector than the keeper: deleted, not averaged in.
  EXPECT_EQ(decode_column(db, "id = 2"), (std::vector<float>{0, 1, 0}));
  // A zero vector has length 0, so scaling it to unit length would divide by zero; it must come
  // back as zeros, not NaN.
  EXPECT_EQ(decode_column(db, "id = 8"), (std::vector<float>{0, 0}));
}

// The stored form is 4 bytes per float, lowest byte first: 1.0 is 3F800000 and is written 00 00 80
// 3F. Decoding takes whole groups of four, so ten bytes give two floats and drop the last two
// bytes, and three bytes give none.
TEST(EmbeddingCodec, EncodesLittleEndianAndIgnoresATrailingRemainder) {
  EXPECT_TRUE(f32s_to_bytes({}).empty());
  const std::vector<float> v{1.0f, -2.5f};
  const auto bytes = f32s_to_bytes(v);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0}));
  std::vector<uint8_t> ten(bytes);
  ten.push_back(1);
  ten.push_back(2);
  EXPECT_EQ(bytes_to_f32s(ten), v);
  EXPECT_TRUE(bytes_to_f32s(std::vector<uint8_t>{1, 2, 3}).empty());
}

}  // namespace
}  // namespace orvelle::storage
