// The current session: created by the first start, renamed, replaced, restored at launch, and
// its segments; the prompts are answered by the test.
#include <gtest/gtest.h>

#include "live_fixture.h"
#include "speakers/speaker_config.h"

namespace parlivo::testing {
namespace {

using LiveCurrentSessionTest = LiveFixture;

// Drives the controller through the scripted core and compares what it reports, what its
// transcript holds and which arguments reached the storage calls. Tests script replies and prompt
// answers before the action that uses them, then settle or wait before checking, because the work
// runs in coroutines. The fixture's begin_session reply is 7, so an 8 or a 3 as the first argument
// of a save shows which session a line was written to.
TEST_F(LiveCurrentSessionTest, DefaultTitlesPadTheirNumbers) {
  EXPECT_EQ(CurrentSession::defaultTitle(QDateTime(QDate(2026, 3, 7), QTime(9, 5))),
            QStringLiteral("会议 03-07 09:05"));
  // Two-digit parts pass through unchanged, and the year is not part of the title.
  EXPECT_EQ(CurrentSession::defaultTitle(QDateTime(QDate(2026, 12, 24), QTime(23, 59))),
            QStringLiteral("会议 12-24 23:59"));
}

TEST_F(LiveCurrentSessionTest, RenameChangesOnlyForANonBlankName) {
  make();
  // Without a session, renaming opens the new-session dialog.
  prompt.answers = {QStringLiteral("  周会  ")};
  c().renameSession();
  FakeClock::settle();
  EXPECT_EQ(prompt.asked, QStringList{"新建会议记录|会议 03-14 09:30"});
  // The name is trimmed before it reaches the store: "  周会  " arrives as "周会".
  EXPECT_EQ(argsOf(kBeginSession).last()[0], "周会");
  EXPECT_EQ(c().sessionTitle(), QStringLiteral("周会"));

  // Neither answer may rename: the empty optional is a cancelled dialog, and three spaces are
  // blank once trimmed.
  for (std::optional<QString> answer : {std::optional<QString>(), std::optional<QString>("   ")}) {
    prompt.answers = {answer};
    c().renameSession();
    FakeClock::settle();
  }
  EXPECT_EQ(calls("api::storage::rename_session"), 0);
  EXPECT_EQ(c().sessionTitle(), QStringLiteral("周会"));

  prompt.answers = {QStringLiteral("产品周会")};
  c().renameSession();
  FakeClock::settle();
  // With a session present the same call opens the rename dialog instead, filled with the current
  // title.
  EXPECT_EQ(prompt.asked.last(), QStringLiteral("重命名会议记录|周会"));
  EXPECT_EQ(argsOf("api::storage::rename_session").last(), json::array({7, "产品周会"}));
  EXPECT_EQ(c().sessionTitle(), QStringLiteral("产品周会"));
}

TEST_F(LiveCurrentSessionTest, ANewSessionWhileLiveClearsTheTranscriptAndGoesOn) {
  make();
  start();
  emitLine(kStartQwen, finalLine("第一场会议的话", 0, 900));
  c().speakers()->rename("s1", "Alice");
  ASSERT_EQ(c().transcript()->entries().size(), 1u);
  // The fixture answers 7 to begin_session, so without a new reply the second session could not be
  // told from the first.
  binding->reply(kBeginSession, 8);
  bool reset = false;
  QObject::connect(&c(), &LiveSessionController::sessionReset, [&] { reset = true; });
  prompt.answers = {QString()};  // empty: the default title
  c().newSession();
  FakeClock::settle();
  EXPECT_TRUE(reset);
  EXPECT_EQ(c().sessionId(), 8);
  EXPECT_EQ(c().sessionTitle(), QStringLiteral("会议 03-14 09:30"));
  EXPECT_TRUE(c().transcript()->entries().empty());
  // The name Alice belonged to the old session; in the new one the same speaker id is back to its
  // default name.
  EXPECT_EQ(c().speakers()->speaker("s1")->name, QStringLiteral("说话人 A"));
  EXPECT_TRUE(c().isLive(SpeakerTag::Others));

  emitLine(kStartQwen, finalLine("第二场会议的话", 1000, 1900));
  // The store write finishes on its own time, so its arguments are read only once nothing is in
  // flight.
  ASSERT_TRUE(waitUntil([&] { return c().transcript()->storesInFlight() == 0; }));
  EXPECT_EQ(argsOf(kSaveTranscript).last()[0], 8);
  // A cancelled dialog changes nothing.
  c().newSession();
  FakeClock::settle();
  // The two calls are the first start and the confirmed dialog. The last newSession found the
  // answer queue used up, which QueuePrompt reports as a cancel.
  EXPECT_EQ(calls(kBeginSession), 2);
}

// The history deletes a session: the panel lets go of it only when it is the current one; a
// running recording stops as by "停止", and the release ends once the writes already on their
// way are done, so that the store deletes after the last of them.
TEST_F(LiveCurrentSessionTest, ReleasingTheCurrentSessionStopsItAndWaitsForItsWrites) {
  make();
  start();
  emitLine(kStartQwen, finalLine("要删掉的会议里的话", 0, 900));
  bool reset = false;
  QObject::connect(&c(), &LiveSessionController::sessionReset, [&] { reset = true; });

  // Another session: nothing changes.
  bool done = false;
  // The lambda needs a named variable: its coroutine reads the captures through the closure when
  // it resumes, and a temporary closure would be gone by then.
  auto run = [&](qint64 id) -> QCoro::Task<> {
    co_await c().sessionDeleting(id);
    done = true;
  };
  auto other = run(3);
  FakeClock::settle();
  EXPECT_TRUE(done);
  EXPECT_TRUE(c().isLive(SpeakerTag::Others));
  EXPECT_EQ(c().sessionId(), 7);

  // The current one, with a line's write still on its way.
  binding->hold(kSaveTranscript);
  emitLine(kStartQwen, finalLine("还没存好的一句话", 1000, 1900));
  // Taken after the line, so the pending save is already in the count and any increase would be a
  // further write.
  const int savesBefore = calls(kSaveTranscript);
  const int stopsBefore = calls(kStopAll);
  done = false;
  auto current = run(7);
  FakeClock::settle();
  EXPECT_FALSE(done) << "a write is still on its way";
  // The recording is already stopped while the task still waits, so the stop does not depend on
  // the pending write.
  EXPECT_EQ(c().phase(), Phase::Idle);
  EXPECT_FALSE(c().isLive(SpeakerTag::Others));
  EXPECT_EQ(calls(kStopAll), stopsBefore + 1);
  EXPECT_EQ(argsOf("api::storage::close_segments").last()[0], 7);
  // Nothing more goes under it meanwhile.
  c().transcript()->addManualNote(QStringLiteral("删除时记下的笔记"));
  FakeClock::settle();
  // The note was added during the wait, yet no save was started for it.
  EXPECT_EQ(calls(kSaveTranscript), savesBefore);

  // Only now can the held save finish; that done turns true after this point shows the release
  // waited for it.
  binding->release(kSaveTranscript);
  clock.advance(Millis(100));
  EXPECT_TRUE(done);
  EXPECT_FALSE(c().hasSession());
  EXPECT_FALSE(c().sessionTitle());
  EXPECT_FALSE(c().transcript()->sessionId());
  EXPECT_TRUE(c().transcript()->entries().empty());
  EXPECT_TRUE(reset) << "the AI bar drops its rolling summary";
  EXPECT_EQ(calls(kSaveTranscript), savesBefore);

  // The next start begins a new session.
  binding->reply(kBeginSession, 8);
  start();
  // One call from the first start and one from this start, since the release left no session to
  // continue.
  EXPECT_EQ(calls(kBeginSession), 2);
  EXPECT_EQ(c().sessionId(), 8);
  emitLine(kStartQwen, finalLine("新会议的话", 0, 900), -1);
  ASSERT_TRUE(waitUntil([&] { return c().transcript()->storesInFlight() == 0; }));
  EXPECT_EQ(argsOf(kSaveTranscript).last()[0], 8);
}

TEST_F(LiveCurrentSessionTest, SegmentsAreNumberedAndClosedOnStop) {
  make();
  c().newSegment();
  FakeClock::settle();
  // The leading "!" is the fixture's mark for a toast whose ok flag is false.
  EXPECT_TRUE(toasts.contains("!请先开始记录，再新建分段"));

  start();
  emitLine(kStartQwen, finalLine("分段之前的话", 0, 2500));
  // Three stored segments, numbered 1 to 3, make 分段 4 the proposed title. The reply has to be in
  // place before newSegment asks for the list.
  binding->reply("api::storage::list_segments", json::parse(R"([
    {"id":1,"sessionId":7,"seq":1,"title":"a","startMs":0,"endMs":null,"summary":"","summarizedUpto":0},
    {"id":2,"sessionId":7,"seq":2,"title":"b","startMs":0,"endMs":null,"summary":"","summarizedUpto":0},
    {"id":3,"sessionId":7,"seq":3,"title":"c","startMs":0,"endMs":null,"summary":"","summarizedUpto":0}])"));
  prompt.answers = {QString()};
  c().newSegment();
  FakeClock::settle();
  EXPECT_EQ(prompt.asked.last(), QStringLiteral("新建分段|分段 4"));
  // The segment starts where the last line ended: that line ran from 0 to 2500 ms, so 2500 is
  // passed.
  EXPECT_EQ(argsOf("api::storage::create_segment").last(), json::array({7, "分段 4", 2500}));
  EXPECT_TRUE(c().transcript()->entries().back()->isSegmentMarker);
  EXPECT_TRUE(toasts.contains("已新建分段：分段 4"));

  stop();
  // No line came after the marker, so the closing time is again 2500.
  EXPECT_EQ(argsOf("api::storage::close_segments").last(), json::array({7, 2500}));
}

TEST_F(LiveCurrentSessionTest, AStartWritesIntoTheRestoredSession) {
  // Both replies must be scripted before make(), because the restore runs in its start-up.
  binding->reply("api::storage::list_sessions",
                 json::parse(R"([{"id":3,"title":"昨天的会议","startedAt":1,"endedAt":null,"count":1}])"));
  binding->reply("api::storage::session_transcripts", json::parse(R"([{"source":"others","sentenceIndex":1000,
      "timeMs":1200,"original":"昨天说过的话","translation":"","speakerId":null,"speakerName":null,"localLabel":null}])"));
  make();
  EXPECT_EQ(c().sessionId(), 3);
  EXPECT_EQ(c().sessionTitle(), QStringLiteral("昨天的会议"));
  ASSERT_EQ(c().transcript()->entries().size(), 1u);
  start();
  stop();
  start();
  // A stop keeps the session, so neither of the two starts asks the store for a new one.
  EXPECT_EQ(calls(kBeginSession), 0);
  emitLine(kStartQwen, finalLine("今天接着说", 0, 900));
  ASSERT_TRUE(waitUntil([&] { return c().transcript()->storesInFlight() == 0; }));
  EXPECT_EQ(argsOf(kSaveTranscript).last()[0], 3);
}

TEST_F(LiveCurrentSessionTest, AFailedRestoreIsLogged) {
  binding->fail("api::storage::list_sessions", "no such table: session");
  // The capture has to exist before make(), whose start-up already attempts the restore.
  LogCapture log;
  make();
  FakeClock::settle();
  EXPECT_TRUE(log.contains("[session] restore failed: no such table: session"));
  EXPECT_FALSE(c().hasSession());
}

}  // namespace
}  // namespace parlivo::testing
