// The store through the bridge, as the interface calls it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/abi_client.h"
#include "support/temp_home.h"

namespace orvelle::test {
namespace {

// Makes a call that is expected to succeed and returns its value. A failure is recorded without
// stopping the test, and the caller then gets a null value; r.text carries the error message in
// that case. Tests that expect an error use Core::get().call directly.
json ok(const std::string& fn, const json& args) {
  Reply r = Core::get().call(fn, args);
  EXPECT_TRUE(r.arrived) << fn;
  EXPECT_TRUE(r.ok) << fn << ": " << r.text;
  return r.ok ? r.value() : json();
}

TEST(StorageAbi, StoresAndReadsBackLinesAndSearches) {
  // Created before the first call, because the store is opened on demand and its database lies in
  // this home's data folder.
  TempHome home;
  const int64_t id = ok("api::storage::begin_session", {"会议 12-19 10:00"}).get<int64_t>();
  EXPECT_EQ(id, 1);
  ok("api::storage::save_transcript", {id, "selfSpeaker", 0, 1200, "我们开始吧", "", nullptr, nullptr, nullptr});
  ok("api::storage::save_transcript", {id, "others", 0, 2500, "Budget review", "预算审查", "roster:3", "Ann", "spk-1"});
  // The same session, source and index as the line before, so it updates that row: time and text
  // change, while the three nulls mean "not given" and keep "roster:3", "Ann" and "spk-1". Three
  // saves thus leave two rows.
  ok("api::storage::save_transcript", {id, "others", 0, 2600, "Budget review!", "预算审查", nullptr, nullptr, nullptr});

  const json rows = ok("api::storage::session_transcripts", {id});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], json::parse(R"({"source":"selfSpeaker","sentenceIndex":0,"timeMs":1200,"original":"我们开始吧",
      "translation":"","speakerId":null,"speakerName":null,"localLabel":null})"));
  EXPECT_EQ(rows[1], json::parse(R"({"source":"others","sentenceIndex":0,"timeMs":2600,"original":"Budget review!",
      "translation":"预算审查","speakerId":"roster:3","speakerName":"Ann","localLabel":"spk-1"})"));

  // The spaces around the query are dropped before matching, and case is ignored, so this finds
  // "Budget review!".
  const json hits = ok("api::storage::search_transcript", {"  budget ", 10});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["sessionId"], id);
  EXPECT_EQ(hits[0]["title"], "会议 12-19 10:00");
  EXPECT_EQ(hits[0]["source"], "others");
  EXPECT_EQ(hits[0]["speakerName"], "Ann");
  EXPECT_EQ(hits[0]["timeMs"], 2600);
  EXPECT_TRUE(hits[0]["startedAt"].is_number_integer());
  // A query of nothing but white space gives no hits. Passed on as an empty pattern it would match
  // every line.
  EXPECT_EQ(ok("api::storage::search_transcript", {" \t ", 10}), json::array());

  const json sessions = ok("api::storage::list_sessions", {20});
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["count"], 2);
  EXPECT_TRUE(sessions[0]["endedAt"].is_null());
  ok("api::storage::end_session", {id});
  EXPECT_TRUE(ok("api::storage::list_sessions", {20})[0]["endedAt"].is_number_integer());

  const int64_t seg = ok("api::storage::create_segment", {id, "第一段", 0}).get<int64_t>();
  // Closing goes by session id, while the summary below goes by segment id; both happen to be 1
  // here. Closing sets endMs, and the summary call sets summarizedUpto.
  ok("api::storage::close_segments", {id, 90000});
  ok("api::storage::save_segment_summary", {seg, "总结", 90000});
  EXPECT_EQ(ok("api::storage::list_segments", {id}),
            json::parse(R"([{"id":1,"sessionId":1,"seq":1,"title":"第一段","startMs":0,"endMs":90000,
                "summary":"总结","summarizedUpto":90000}])"));
  EXPECT_EQ(ok("api::storage::pending_audio_count", {"others"}), 0);
}

TEST(StorageAbi, UnavailableStoreGivesEmptyResultsAndIsRetried) {
  TempHome home;
  // The folder does not exist yet. SQLite creates a missing database file but not its parent
  // folder, so opening the store fails until the folder is made below.
  const auto dir = home.path() / "not-yet";
  ::setenv("ORVELLE_DB", (dir / "x.db").c_str(), 1);
  EXPECT_EQ(ok("api::storage::store_available", json::array()), false);
  // While the store cannot be opened, calls succeed with neutral values: 0 for an id or a count,
  // an empty array for a list. Real ids start at 1, so 0 cannot be confused with one.
  EXPECT_EQ(ok("api::storage::begin_session", {"t"}), 0);
  EXPECT_EQ(ok("api::storage::list_sessions", {10}), json::array());
  EXPECT_EQ(ok("api::storage::session_transcripts", {1}), json::array());
  EXPECT_EQ(ok("api::storage::search_transcript", {"x", 10}), json::array());
  EXPECT_EQ(ok("api::storage::list_segments", {1}), json::array());
  EXPECT_EQ(ok("api::storage::create_segment", {1, "t", 0}), 0);
  EXPECT_EQ(ok("api::storage::pending_audio_count", {"selfSpeaker"}), 0);
  // Calls without a result must succeed as well and return null. Nothing is stored, which the
  // first id of 1 after the store opens confirms for sessions.
  for (const auto& [fn, args] : std::vector<std::pair<std::string, json>>{
           {"api::storage::save_transcript", {1, "others", 0, 0, "a", "", nullptr, nullptr, nullptr}},
           {"api::storage::rename_session", {1, "x"}},
           {"api::storage::delete_session", {1}},
           {"api::storage::end_session", {1}},
           {"api::storage::clear_history", json::array()},
           {"api::storage::delete_transcript", {1, "others", 0}},
           {"api::storage::close_segments", {1, 0}},
           {"api::storage::rename_segment", {1, "x"}},
           {"api::storage::delete_segment", {1}},
           {"api::storage::save_segment_summary", {1, "x", 0}}}) {
    EXPECT_EQ(ok(fn, args), nullptr) << fn;
  }
  // Creating the folder is the only change, so the store must try to open again on a later call
  // and not remember the first failure.
  std::filesystem::create_directories(dir);
  EXPECT_EQ(ok("api::storage::store_available", json::array()), true);
  EXPECT_EQ(ok("api::storage::begin_session", {"t"}), 1);
}

TEST(StorageAbi, DatabaseErrorsFailTheCall) {
  TempHome home;
  ok("api::storage::begin_session", {"t"});  // opens the store
  // Make every write fail: a trigger outside the app's schema aborts inserts.
  const auto db = home.data_dir() / "orvelle.db";
  // The sqlite3 command line tool adds the trigger from another process while the store is open,
  // so the tool must be installed. Only inserts into sessions are denied.
  ASSERT_EQ(
      std::system(("sqlite3 '" + db.string() +
                   "' \"CREATE TRIGGER deny BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'denied'); END;\"")
                      .c_str()),
      0);
  Reply r = Core::get().call("api::storage::begin_session", {"t"});
  ASSERT_TRUE(r.arrived);
  EXPECT_FALSE(r.ok);
  // The caller gets the bare message raised by the trigger, without a prefix. A store that is open
  // but fails is an error, unlike one that cannot be opened.
  EXPECT_EQ(r.text, "denied");
  // A segment of a session that is not there.
  r = Core::get().call("api::storage::create_segment", {999, "t", 0});
  ASSERT_TRUE(r.arrived);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "no session with id 999");
}

// The host ends without exit handlers: the interface asks for the log to be written back first.
TEST(StorageAbi, WritingTheLogBackLeavesTheDatabaseFileWhole) {
  TempHome home;
  const auto db = home.data_dir() / "orvelle.db";
  // Called before anything has opened the store, so there is no log to write back, and the call
  // must not create the database as a side effect.
  ok("api::storage::write_back_log", json::array());
  EXPECT_FALSE(std::filesystem::exists(db)) << "a store never opened is not opened for it";

  const int64_t id = ok("api::storage::begin_session", {"会议"}).get<int64_t>();
  for (int i = 0; i < 500; ++i)
    ok("api::storage::save_transcript",
       {id, "others", i, i * 1000, "第 " + std::to_string(i) + " 句", "", nullptr, nullptr, nullptr});
  // Makes sure there is a log to write back; otherwise the size of 0 below would prove nothing.
  ASSERT_GT(std::filesystem::file_size(db.string() + "-wal"), 0u);
  ok("api::storage::write_back_log", json::array());
  // A checkpoint that only copied pages would leave the log file at its old length. Zero means
  // that it was truncated as well.
  EXPECT_EQ(std::filesystem::file_size(db.string() + "-wal"), 0u);
  const auto copy = home.path() / "copy.db";
  // Only the main file is copied, and under a new name, so SQLite finds no "-wal" next to it. All
  // 500 lines can be counted only if they are in the main file itself.
  std::filesystem::copy_file(db, copy);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(copy.c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM transcript", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 500);
  // The statement has to go first: sqlite3_close refuses to close a connection that still has open
  // statements.
  sqlite3_finalize(st);
  sqlite3_close(raw);
}

// The permission bits of an entry (without following a link).
unsigned mode_of(const std::filesystem::path& p) {
  // Zeroed so that a failed lstat yields mode 0, which differs from the modes expected here. The
  // mask 07777 removes the file type and keeps the permission and special bits.
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Opens the store with a write, so that the database's "-wal" and "-shm" files exist.
void open_with_a_line() {
  const int64_t id = ok("api::storage::begin_session", {"t"}).get<int64_t>();
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_GT(id, 0);
  ok("api::storage::save_transcript", {id, "others", 0, 0, "私密的一句话", "", nullptr, nullptr, nullptr});
}

// Expects folder 0700 and files 0600; the empty suffix stands for the database itself. The "-wal"
// and "-shm" files must exist, so call it after open_with_a_line while the store is still open.
void expect_private(const TempHome& home) {
  const auto db = home.data_dir() / "orvelle.db";
  EXPECT_EQ(mode_of(home.data_dir()), 0700u);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(mode_of(db.string() + suffix), 0600u) << "orvelle.db" << suffix;
  }
}

TEST(StorageAbi, AFreshStartKeepsTheDataFolderAndDatabasePrivate) {
  TempHome home;
  // Fixes the mask so that a stricter one in the environment cannot make the test pass. Under 022
  // a folder asked for with 0777 would become 0755, so the private modes have to come from the
  // store. The mask belongs to the whole process and is therefore put back.
  const mode_t old_mask = ::umask(022);
  open_with_a_line();
  ::umask(old_mask);
  expect_private(home);
}

// A database left by an earlier start with open rights: 0755 folder, 0644 files, its "-wal" and
// "-shm" files still there (another connection keeps them).
struct OpenDatabase {
  explicit OpenDatabase(const std::filesystem::path& db) {
    std::filesystem::create_directories(db.parent_path());
    EXPECT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
    // Writing in WAL mode creates both side files, and with automatic checkpoints off the content
    // stays in the log. The rights are changed only afterwards, when all three files exist.
    EXPECT_EQ(sqlite3_exec(conn,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                           "CREATE TABLE kept(x); INSERT INTO kept VALUES (1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::filesystem::permissions(db.parent_path(), std::filesystem::perms(0755));
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::permissions(db.string() + suffix, std::filesystem::perms(0644));
    }
  }
  // Closing the last connection to a WAL database removes its side files, so the object has to
  // live through the checks. The tests declare it after the home, so it closes before the home is
  // destroyed.
  ~OpenDatabase() { sqlite3_close(conn); }
  sqlite3* conn = nullptr;
};

TEST(StorageAbi, AStartOverAnOpenDatabaseTightensItsRights) {
  TempHome home;
  const auto db = home.data_dir() / "orvelle.db";
  OpenDatabase earlier(db);
  // Confirms the open starting point; without it the test could pass on files that were private
  // all along.
  ASSERT_EQ(mode_of(db), 0644u);
  open_with_a_line();
  expect_private(home);
}

TEST(StorageAbi, FilesOfAnotherUserKeepTheirRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
  TempHome home;
  const auto db = home.data_dir() / "orvelle.db";
  OpenDatabase earlier(db);
  // Only the database file changes owner; the folder and the side files still belong to the
  // running user. Root could change the mode of any of them, so the store has to compare owners,
  // entry by entry: the database stays at 0644 while the folder and "-wal" are tightened.
  ASSERT_EQ(::chown(db.c_str(), 4242, 4242), 0);
  open_with_a_line();
  EXPECT_EQ(mode_of(db), 0644u) << "not ours to change";
  EXPECT_EQ(mode_of(home.data_dir()), 0700u);
  EXPECT_EQ(mode_of(db.string() + "-wal"), 0600u);
}

}  // namespace
}  // namespace orvelle::test
