// The store's write-ahead log: written back into the database file when a session ends and when
// the program ends, kept small through a long meeting, and a commit refused when the database
// file or its log was removed or replaced under the open store.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "store_fixtures.h"
#include "store_fixture.h"

namespace orvelle::storage {
namespace {

namespace fs = std::filesystem;

TranscriptLine line_of(int64_t session, int32_t index) {
  TranscriptLine l;
  l.session_id = session;
  l.tag = index % 2 ? SpeakerTag::Others : SpeakerTag::SelfSpeaker;
  l.sentence_index = index;
  l.time_ms = index * 1500;
  l.original = "第 " + std::to_string(index) + " 句：我们下周把季度销售目标和客户反馈再对齐一次，然后确认上线";
  return l;
}

// The database file copied alone, as a backup or a sync takes it: its lines and sessions.
std::pair<std::string, std::string> counts_in_a_copy_of(const fs::path& db, const fs::path& to) {
  fs::create_directories(to);
  fs::copy_file(db, to / "copy.db", fs::copy_options::overwrite_existing);
  return {test::query_column(to / "copy.db", "SELECT COUNT(*) FROM transcript")[0],
          test::query_column(to / "copy.db", "SELECT COUNT(*) FROM sessions")[0]};
}

TEST(StoreLog, TheDatabaseFileAloneHoldsAMeetingOnceItEndsOrTheProgramQuits) {
  enum class End { Session, Exit, QuickExit };  // the last two with the session still open
  struct Case {
    const char* name;
    End end;
  };
  for (const Case& c : {Case{"session ended", End::Session}, Case{"clean quit", End::Exit},
                        Case{"quick exit", End::QuickExit}}) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const fs::path db = home.data_dir() / "orvelle.db";
    // The program: the shared store, 500 lines, then the end of the session or of the process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Storage* store = ensure();
      if (store == nullptr) ::_exit(2);
      auto session = store->begin_session("会议");
      if (!session) ::_exit(3);
      for (int i = 0; i < 500; ++i)
        if (!store->save_transcript(line_of(*session, i))) ::_exit(4);
      if (c.end == End::Session) {
        if (!store->end_session(*session)) ::_exit(5);
        // Still running: the copy is taken while the process lives.
        const auto copied = counts_in_a_copy_of(db, home.path() / "while-running");
        ::_exit(copied == std::pair<std::string, std::string>{"500", "1"} ? 0 : 6);
      }
      if (c.end == End::QuickExit) std::quick_exit(0);
      std::exit(0);  // a clean quit
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(counts_in_a_copy_of(db, home.path() / "backup"), (std::pair<std::string, std::string>{"500", "1"}));
    if (c.end != End::Session) {
      std::error_code ec;
      EXPECT_EQ(fs::file_size(db.string() + "-wal", ec), 0u) << "the log is written back and emptied at the end";
    }
  }
}

TEST(StoreLog, TheLogStaysUnderAFixedSizeThroughA10000LineMeeting) {
  test::TempHome home;
  const fs::path db = home.path() / "long.db";
  auto store = Storage::open(db.string());
  ASSERT_TRUE(store);
  const int64_t session = must((*store)->begin_session("long"));
  // About 1,000 pages of 4 KB, and the commit that passes them.
  constexpr uintmax_t bound = 5'000'000;
  uintmax_t largest = 0;
  for (int i = 0; i < 10'000; ++i) {
    auto l = line_of(session, i);
    ASSERT_OK((*store)->save_transcript(l));
    if (i % 4 == 3) {  // a re-save with the speaker, as labels arrive
      l.speaker_name = "张总";
      ASSERT_OK((*store)->save_transcript(l));
    }
    largest = std::max(largest, fs::file_size(db.string() + "-wal"));
  }
  EXPECT_LE(largest, bound);
  EXPECT_GT(largest, bound / 4) << "the log is not written back after every line";
  EXPECT_EQ(test::query_column(db, "SELECT COUNT(*) FROM transcript")[0], "10000");
}

// A file removed or replaced while the store has it open: the next commit would go into a file
// nobody will find again. It is refused, with a message that names the file; reads go on.
TEST(StoreFiles, ACommitIntoAFileRemovedOrReplacedUnderTheStoreIsRefused) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& db);
    const char* message;  // what the refusal says, before the file's path
    const char* file;     // the path's end
  };
  const Case cases[] = {
      {"log removed", [](const fs::path& db) { fs::remove(db.string() + "-wal"); },
       "the database's log file was removed or replaced while it was open: ", "x.db-wal"},
      {"log replaced",
       [](const fs::path& db) {
         fs::copy_file(db.string() + "-wal", db.string() + "-wal.other");
         fs::rename(db.string() + "-wal.other", db.string() + "-wal");
       },
       "the database's log file was removed or replaced while it was open: ", "x.db-wal"},
      {"database removed", [](const fs::path& db) { fs::remove(db); },
       "the database file was removed or replaced while it was open: ", "x.db"},
      {"database replaced",
       [](const fs::path& db) {
         fs::copy_file(db, db.string() + ".restored");
         fs::rename(db.string() + ".restored", db);
       },
       "the database file was removed or replaced while it was open: ", "x.db"},
      {"folder moved", [](const fs::path& db) { fs::rename(db.parent_path(), db.parent_path().string() + "-moved"); },
       "the database file was removed or replaced while it was open: ", "x.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const fs::path db = home.path() / "store" / "x.db";
    fs::create_directories(db.parent_path());
    auto opened = Storage::open(db.string());
    ASSERT_TRUE(opened);
    Storage& store = **opened;
    const int64_t session = must(store.begin_session("s"));
    for (int i = 0; i < 200; ++i) ASSERT_OK(store.save_transcript(line_of(session, i)));

    c.change(db);
    auto refused = store.save_transcript(line_of(session, 200));
    ASSERT_FALSE(refused);
    const std::string message = refused.error().message();
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_TRUE(message.ends_with(c.file)) << message;
    EXPECT_FALSE(store.begin_session("another"));
    EXPECT_FALSE(store.create_segment(session, "seg", 0));
    EXPECT_EQ(must(store.session_transcripts(session)).size(), 200u) << "reads go on, without the refused line";
  }
}

// With only the log gone, writing the log back (as the program's end does) still saves the lines
// stored before it went into the database file.
TEST(StoreFiles, LinesStoredBeforeTheLogWentReachTheDatabaseFileAtTheEnd) {
  test::TempHome home;
  const fs::path db = home.path() / "x.db";
  auto store = Storage::open(db.string());
  ASSERT_TRUE(store);
  const int64_t session = must((*store)->begin_session("s"));
  for (int i = 0; i < 200; ++i) ASSERT_OK((*store)->save_transcript(line_of(session, i)));
  fs::remove(db.string() + "-wal");
  EXPECT_FALSE((*store)->save_transcript(line_of(session, 200)));
  ASSERT_OK((*store)->write_back_log());
  EXPECT_EQ(counts_in_a_copy_of(db, home.path() / "backup"), (std::pair<std::string, std::string>{"200", "1"}));
}

}  // namespace
}  // namespace orvelle::storage
