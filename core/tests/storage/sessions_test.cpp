/*
 * Runs the session, transcript, segment, search and outbox operations of Storage against a real
 * SQLite file. The fixture opens a new store per test, so expected ids count up from 1. Most rows
 * go in through the store, with line() building transcript rows; where a test needs data the store
 * would not write, or must see the stored row itself, it reaches the same file through a second
 * connection. The last two tests check locking, first against a foreign connection holding the
 * write lock, then among threads sharing one store.
 */
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "store_fixtures.h"
#include "store_fixture.h"

namespace orvelle::storage {
namespace {

// The two defaults differ on purpose: an empty translation is a value to store, while a nullopt
// speaker name means "not given" and leaves a stored name alone. speaker_id and local_label keep
// the defaults of TranscriptLine, so a test that needs them sets them on the result.
TranscriptLine line(int64_t session, SpeakerTag tag, int32_t index, int32_t time, std::string original,
                    std::string translation = "", std::optional<std::string> speaker_name = std::nullopt) {
  TranscriptLine l;
  l.session_id = session;
  l.tag = tag;
  l.sentence_index = index;
  l.time_ms = time;
  l.original = std::move(original);
  l.translation = std::move(translation);
  l.speaker_name = std::move(speaker_name);
  return l;
}

using SessionsTest = StoreTest;

TEST_F(SessionsTest, BeginListRenameEndDelete) {
  const int64_t a = must(store_->begin_session("会议 12月19日 10:00"));
  const int64_t b = must(store_->begin_session(""));
  const int64_t c = must(store_->begin_session("empty"));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  ASSERT_OK(store_->save_transcript(line(a, SpeakerTag::SelfSpeaker, 0, 10, "one")));
  ASSERT_OK(store_->save_transcript(line(a, SpeakerTag::Others, 0, 20, "two")));
  // The newer session gets the earlier line time, 5 against 10 and 20. Since b is still expected
  // first, the list order cannot come from the times of the lines.
  ASSERT_OK(store_->save_transcript(line(b, SpeakerTag::Others, 0, 5, "three")));

  auto list = must(store_->list_sessions(10));
  ASSERT_EQ(list.size(), 2u) << "a session without lines is not listed";
  EXPECT_EQ(list[0].id, b);
  EXPECT_EQ(list[0].count, 1);
  EXPECT_EQ(list[1].id, a);
  EXPECT_EQ(list[1].count, 2);
  EXPECT_EQ(list[1].title, "会议 12月19日 10:00");
  EXPECT_FALSE(list[1].ended_at);
  // A limit of 0 means no rows, not "no limit".
  EXPECT_TRUE(must(store_->list_sessions(0)).empty());
  EXPECT_EQ(must(store_->list_sessions(1)).size(), 1u);

  ASSERT_OK(store_->end_session(a));
  ASSERT_OK(store_->rename_session(a, "  renamed  "));
  list = must(store_->list_sessions(10));
  EXPECT_TRUE(list[1].ended_at);
  EXPECT_GE(*list[1].ended_at, list[1].started_at);
  // Titles are stored as given; the surrounding spaces are not trimmed.
  EXPECT_EQ(list[1].title, "  renamed  ");

  // Sessions without lines can still be renamed and deleted; missing ids are no error.
  ASSERT_OK(store_->rename_session(c, "x"));
  // This removes id 3, the highest one so far. Numbering by the largest id present plus one would
  // hand out 3 again, which is why the last check of this test expects 4.
  ASSERT_OK(store_->delete_session(c));
  ASSERT_OK(store_->delete_session(999));
  ASSERT_OK(store_->end_session(999));

  // The segment and the queued audio are created before the session goes, so the checks below can
  // tell what is deleted with it (lines and segments) from what stays (the outbox).
  ASSERT_OK(store_->create_segment(a, "seg", 0));
  ASSERT_OK(store_->enqueue_audio("self", std::vector<uint8_t>{1, 2}));
  ASSERT_OK(store_->delete_session(a));
  EXPECT_TRUE(must(store_->session_transcripts(a)).empty());
  EXPECT_TRUE(must(store_->list_segments(a)).empty());
  EXPECT_EQ(must(store_->list_sessions(10)).size(), 1u);
  EXPECT_EQ(must(store_->pending_audio_count("self")), 1) << "the outbox belongs to a channel, not a session";

  // Ids are never reused.
  EXPECT_EQ(must(store_->begin_session("next")), 4);
}

// Lines are saved for session 1 without begin_session, so saving needs no session row. A line is
// identified by session, speaker tag and sentence index: index 0 of Others and index 0 of
// SelfSpeaker are two rows.
TEST_F(SessionsTest, SaveUpsertsKeepingOrderAndAbsentSpeakerFields) {
  ASSERT_OK(store_->save_transcript(line(1, SpeakerTag::Others, 0, 100, "first", "", "Ann")));
  ASSERT_OK(store_->save_transcript(line(1, SpeakerTag::Others, 1, 200, "second")));
  // Saved last but with the lowest time, 50. It is expected back as rows[2], so
  // session_transcripts does not sort by time_ms.
  ASSERT_OK(store_->save_transcript(line(1, SpeakerTag::SelfSpeaker, 0, 50, "mine")));

  // Re-save the first: new time and texts, no speaker name given -> kept.
  TranscriptLine again = line(1, SpeakerTag::Others, 0, 150, "first v2", "译文");
  // The id is given while the name is absent, which shows that each speaker field is merged on its
  // own: the new id is stored and "Ann" stays.
  again.speaker_id = "spk-1";
  ASSERT_OK(store_->save_transcript(again));
  auto rows = must(store_->session_transcripts(1));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].original, "first v2");
  EXPECT_EQ(rows[0].translation, "译文");
  EXPECT_EQ(rows[0].time_ms, 150);
  EXPECT_EQ(rows[0].speaker_name, "Ann");
  EXPECT_EQ(rows[0].speaker_id, "spk-1");
  EXPECT_FALSE(rows[0].local_label);
  EXPECT_EQ(rows[1].original, "second");
  EXPECT_EQ(rows[2].tag, SpeakerTag::SelfSpeaker);

  // An empty name counts as given.
  TranscriptLine blank = line(1, SpeakerTag::Others, 0, 150, "first v2", "", "");
  ASSERT_OK(store_->save_transcript(blank));
  rows = must(store_->session_transcripts(1));
  EXPECT_EQ(rows[0].speaker_name, "");
  EXPECT_EQ(rows[0].speaker_id, "spk-1");

  // The row must still have id 1 after two more saves. Deleting and inserting it anew would give
  // it a new id and move it in anything ordered by id.
  const auto ids = test::query_column(db_path(), "SELECT id FROM transcript WHERE sentence_index = 0 AND source = 'others'");
  EXPECT_EQ(ids, std::vector<std::string>{"1"});

  ASSERT_OK(store_->delete_transcript(1, SpeakerTag::Others, 1));
  // Index 77 was never saved; deleting a missing line succeeds and leaves the others alone, hence
  // 2 of 3 rows below.
  ASSERT_OK(store_->delete_transcript(1, SpeakerTag::Others, 77));
  EXPECT_EQ(must(store_->session_transcripts(1)).size(), 2u);
}

TEST_F(SessionsTest, NegativeIndexAndForeignChannelTextReadBack) {
  ASSERT_OK(store_->save_transcript(line(3, SpeakerTag::SelfSpeaker, -1, -5, "neg")));
  // Written directly because a SpeakerTag cannot express the channel 'mic'. The text columns are
  // left out too, so the row also checks that their defaults can be read. An unknown channel reads
  // back as Others.
  test::run_sql(db_path(), "INSERT INTO transcript(session_id, source, sentence_index, created_at) VALUES (3, 'mic', 9, 1)");
  auto rows = must(store_->session_transcripts(3));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].sentence_index, -1);
  EXPECT_EQ(rows[0].time_ms, -5);
  EXPECT_EQ(rows[1].tag, SpeakerTag::Others);
}

TEST_F(SessionsTest, UnreadableRowFailsTheWholeList) {
  // SQLite keeps a blob literal as a blob even in a text column, so this row has a type that the
  // reader does not accept as text. The list must then fail with an error instead of silently
  // leaving the row out.
  test::run_sql(db_path(), "INSERT INTO transcript(session_id, source, sentence_index, original, created_at) VALUES (4, 'self', 0, X'31', 1)");
  auto rows = store_->session_transcripts(4);
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().message().find("invalid column type Blob"), std::string::npos) << rows.error().message();
}

// The query is matched as a LIKE pattern against original and translation, ignoring ASCII case.
// Lines whose original starts with an AI or question marker are skipped, even if their translation
// matches; the screenshot marker does not exclude a line.
TEST_F(SessionsTest, SearchMatchesPatternsAndSkipsAiLines) {
  const int64_t s1 = must(store_->begin_session("one"));
  const int64_t s2 = must(store_->begin_session("two"));
  struct Row {
    int64_t session;
    int32_t index, time;
    const char* original;
    const char* translation;
  };
  const Row rows[] = {
      {s1, 0, 300, "budget is 50% higher", ""},
      {s1, 1, 100, "the AI roadmap", ""},
      {s1, 2, 200, "[AI] an answer about ai", ""},
      {s1, 3, 400, "[ai] lower case marker", ""},
      {s1, 4, 500, "[提问] what about ai", "ai question"},
      {s1, 5, 600, "[截图] /tmp/a.png\nrecognised Ai text", ""},
      {s2, 0, 50, "no match here", "translated MAIL"},
      {s2, 1, 60, "a_b and axb", ""},
      {99, 0, 1, "orphan ai line", ""},  // no session row: never found
  };
  for (const auto& r : rows) ASSERT_OK(store_->save_transcript(line(r.session, SpeakerTag::Others, r.index, r.time, r.original, r.translation)));

  // Returns the original text of each hit, also when the translation was what matched. So "ai"
  // yields "no match here", found through "translated MAIL".
  auto originals = [&](std::string_view q) {
    std::vector<std::string> out;
    for (auto& h : must(store_->search_transcript(q, 100))) out.push_back(h.original);
    return out;
  };
  // Session id descending, then time ascending.
  EXPECT_EQ(originals("ai"), (std::vector<std::string>{"no match here", "the AI roadmap",
                                                       "[截图] /tmp/a.png\nrecognised Ai text"}));
  EXPECT_EQ(originals("50%"), std::vector<std::string>{"budget is 50% higher"});
  EXPECT_EQ(originals("a_b"), std::vector<std::string>{"a_b and axb"});
  // The % in the query acts as a wildcard. "a_b and axb" has an a followed later by an x, and the
  // screenshot line matches from "a.png" across the line break to the x of "text".
  EXPECT_EQ(originals("a%x"), (std::vector<std::string>{"a_b and axb", "[截图] /tmp/a.png\nrecognised Ai text"}));
  // The quote is treated as part of the search text, so nothing matches and the table is still
  // there for the searches that follow.
  EXPECT_EQ(originals("'; DROP TABLE transcript; --"), std::vector<std::string>{});
  EXPECT_EQ(must(store_->search_transcript("ai", 1)).size(), 1u);

  auto hits = must(store_->search_transcript("roadmap", 10));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].session_id, s1);
  EXPECT_EQ(hits[0].title, "one");
  EXPECT_EQ(hits[0].time_ms, 100);
  EXPECT_EQ(hits[0].source, SpeakerTag::Others);
}

TEST_F(SessionsTest, ClearHistoryEmptiesSessionsLinesAndOutbox) {
  const int64_t s = must(store_->begin_session("x"));
  ASSERT_OK(store_->save_transcript(line(s, SpeakerTag::Others, 0, 0, "a")));
  ASSERT_OK(store_->enqueue_audio("others", std::vector<uint8_t>{1}));
  ASSERT_OK(store_->create_segment(s, "kept", 0));
  ASSERT_OK(store_->clear_history());
  EXPECT_TRUE(must(store_->list_sessions(10)).empty());
  EXPECT_EQ(must(store_->pending_audio_count("others")), 0);
  // Unlike delete_session, clear_history leaves segments in place, even though their session is
  // gone.
  EXPECT_EQ(must(store_->list_segments(s)).size(), 1u);
}

TEST_F(SessionsTest, AWriterInAnotherProcessIsWaitedFor) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_path().c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until its first
  // statement, and the save below would have nothing to wait for.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  auto saved = store_->save_transcript(line(1, SpeakerTag::Others, 0, 0, "kept"));
  // Joined before the connection is closed, because the thread still commits on it, and before the
  // ASSERT, because returning with a joinable thread would terminate the program.
  release.join();
  sqlite3_close(other);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(must(store_->session_transcripts(1)).size(), 1u);
}

TEST_F(SessionsTest, ConcurrentWritersAreSerialised) {
  // Two sessions, since the threads add lines to session 1 and segments to session 2, and a
  // segment needs an existing session.
  for (int i = 0; i < 2; ++i) must(store_->begin_session("session"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Each thread has its own range of indexes: thread 0 uses 0 to 49, thread 7 uses 700 to
        // 749. With no overlap, no save updates another's row, and 8 * 50 = 400 lines must remain.
        EXPECT_TRUE(store_->save_transcript(line(1, SpeakerTag::Others, t * 100 + i, i, "x")));
        EXPECT_TRUE(store_->create_segment(2, "s", i));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(must(store_->session_transcripts(1)).size(), 400u);
  auto segs = must(store_->list_segments(2));
  ASSERT_EQ(segs.size(), 400u);
  // The numbers must run 1 to 400 without gap or repeat. That holds only if choosing the next seq
  // and inserting the segment happen as one step; two writers reading the same last number would
  // produce a duplicate.
  for (size_t i = 0; i < segs.size(); ++i) EXPECT_EQ(segs[i].seq, static_cast<int64_t>(i + 1));
}

}  // namespace
}  // namespace orvelle::storage
