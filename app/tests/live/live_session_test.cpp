// The start and stop of a live session, channel toggles, the phase and its notices, against the
// scripted core.
#include <gtest/gtest.h>

#include "audio/audio_service.h"
#include "live/current_session.h"
#include "live_fixture.h"

namespace parlivo::testing {
namespace {

using LiveSessionTest = LiveFixture;

TEST_F(LiveSessionTest, AStartOpensTheChannelInItsOrderAndEndsTranscribing) {
  make();
  const int from = callCount();
  c().primary();
  FakeClock::settle();
  EXPECT_EQ(c().phase(), Phase::Capturing);
  EXPECT_TRUE(c().streaming());
  clock.advance(Millis(3000));
  EXPECT_EQ(c().phase(), Phase::Transcribing);
  EXPECT_TRUE(c().isLive(SpeakerTag::Others));

  // Recognition, then the session (only once a channel is about to stream) with its clock,
  // diarization, capture, then two rounds of capture checks.
  QStringList expected{kStartQwen, kBeginSession, QStringLiteral("api::audio::set_session_clock"), kStartDiar,
                       kStartLoop};
  for (int i = 0; i < 6; ++i) expected << kCaptureError;
  QStringList got = callsSince(from);
  // Speaker groups are matched against the title on the way.
  got.removeAll(QStringLiteral("api::diarize::list_voiceprints"));
  got.removeAll(QStringLiteral("api::diarize::set_active_speaker_groups"));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(argsOf(kBeginSession)[0][0], "会议 03-14 09:30");
  EXPECT_EQ(c().sessionTitle(), QStringLiteral("会议 03-14 09:30"));
  const json qwen = argsOf(kStartQwen)[0];
  EXPECT_EQ(qwen[0]["apiKey"], "qwen-key");
  EXPECT_EQ(qwen[0]["vocabulary"], "{}");
  EXPECT_EQ(qwen[1], "others");

  // Lines reach the transcript and are stored under the session.
  emitLine(kStartQwen, finalLine("大家好，我们开始吧。", 100, 1800));
  ASSERT_EQ(c().transcript()->entries().size(), 1u);
  EXPECT_TRUE(waitUntil([&] { return calls(kSaveTranscript) == 1; }));
  EXPECT_EQ(argsOf(kSaveTranscript)[0][0], 7);
}

TEST_F(LiveSessionTest, AStartWithNoChannelEndsIdleWithoutASession) {
  make();
  c().toggleChannel("others");
  ASSERT_TRUE(c().enabledTags().isEmpty());
  c().primary();
  FakeClock::settle();
  EXPECT_EQ(c().phase(), Phase::Idle);
  EXPECT_EQ(calls(kBeginSession), 0);
  EXPECT_FALSE(c().hasSession());
}

TEST_F(LiveSessionTest, StreamErrorsAndEndsRaiseOneNoticePerCooldown) {
  make();
  start();
  binding->endStream(kStartQwen);
  FakeClock::settle();
  EXPECT_EQ(c().phase(), Phase::TaskError);
  EXPECT_EQ(notices, QStringList{"识别异常"});

  // A second failure within 60 s: no second notice.
  c().primary();  // not streaming: starts again
  clock.advance(Millis(3000));
  ASSERT_EQ(c().phase(), Phase::Transcribing);
  binding->endStream(kStartQwen);
  FakeClock::settle();
  EXPECT_EQ(c().phase(), Phase::TaskError);
  EXPECT_EQ(notices.size(), 1);

  // After the cooldown the next one is raised again.
  clock.advance(Millis(60'000));
  c().primary();
  clock.advance(Millis(3000));
  binding->endStream(kStartQwen);
  FakeClock::settle();
  EXPECT_EQ(notices, (QStringList{"识别异常", "识别异常"}));
}

// The phase from status lines: (phase before, a stream live, line) → phase after.
TEST_F(LiveSessionTest, StatusLinesMoveThePhaseOnlyWithoutALiveStream) {
  struct Case {
    Phase before;
    bool live;
    const char* line;
    Phase after;
  };
  const Case cases[] = {
      {Phase::Transcribing, true, "[stream] reconnecting… (websocket read: reset)", Phase::Transcribing},
      {Phase::Transcribing, false, "[stream] reconnecting… (websocket read: reset)", Phase::NetError},
      {Phase::Transcribing, false, "[stream] session ended, resuming…", Phase::NetError},
      {Phase::Transcribing, false, "[stream] task failed: quota (40000001)", Phase::TaskError},
      {Phase::Transcribing, true, "[stream] task failed: quota (40000001)", Phase::Transcribing},
      {Phase::Capturing, false, "[stream] task failed: quota (40000001)", Phase::Capturing},
      {Phase::NetError, true, R"({"header":{"name":"TranscriptionStarted"},"payload":{}})", Phase::Transcribing},
      {Phase::TaskError, true, R"({"header":{"task_id":"q","event":"task-started"},"payload":{}})",
       Phase::Transcribing},
      {Phase::NetError, false, R"({"header":{"name":"TranscriptionStarted"},"payload":{}})", Phase::NetError},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    make();
    c().toggleChannel("selfSpeaker");
    start();
    ASSERT_TRUE(c().isLive(SpeakerTag::Others));
    ASSERT_TRUE(c().isLive(SpeakerTag::SelfSpeaker));
    if (!k.live) {
      // Both channels switched off while streaming: the phase stays, no stream is live.
      c().toggleChannel("others");
      c().toggleChannel("selfSpeaker");
      ASSERT_FALSE(c().anyStreamLive());
    }
    c().setPhaseDirect(k.before);
    c().transcript()->handle(QString::fromUtf8(k.line), SpeakerTag::Others);
    FakeClock::settle();
    EXPECT_EQ(c().phase(), k.after);
    controller.reset();
  }
}

TEST_F(LiveSessionTest, RecoveryAfterAnErrorRaisesTheRecoveredNotice) {
  make();
  start();
  // A network error (a recognition restart that failed) with its notice.
  c().setPhase(Phase::NetError);
  FakeClock::settle();
  EXPECT_EQ(notices, QStringList{"网络异常"});
  emitLine(kStartQwen, R"({"header":{"task_id":"q","event":"task-started"},"payload":{}})");
  EXPECT_EQ(c().phase(), Phase::Transcribing);
  EXPECT_EQ(notices, (QStringList{"网络异常", "已恢复识别"}));
  // Within the cooldowns a second error and its recovery raise none.
  c().setPhase(Phase::NetError);
  emitLine(kStartQwen, R"({"header":{"task_id":"q","event":"task-started"},"payload":{}})");
  EXPECT_EQ(notices, (QStringList{"网络异常", "已恢复识别"}));
  // A connection that drops and comes back, long after, is no error of the meeting: no notice.
  clock.advance(Millis(130'000));
  emitLine(kStartQwen, "[stream] reconnecting… (websocket connect: refused)");
  EXPECT_EQ(c().phase(), Phase::Transcribing);
  emitLine(kStartQwen, R"({"header":{"task_id":"q","event":"task-started"},"payload":{}})");
  EXPECT_EQ(notices, (QStringList{"网络异常", "已恢复识别"}));
}

// The store writes its log into the database file when a session ends: it is told after the
// lines of the meeting are stored, so that the file then holds all of them.
TEST_F(LiveSessionTest, TheStoreHearsTheSessionEndAfterItsLastLinesAreStored) {
  make();
  c().toggleChannel("selfSpeaker");
  start();
  binding->hold(kSaveTranscript);
  emitLine(kStartQwen, finalLine("最后一句", 0, 1000), 0);
  stop();
  clock.advance(Millis(500));
  EXPECT_EQ(calls("api::storage::end_session"), 0) << "a line is still being stored";
  binding->release(kSaveTranscript);
  clock.advance(Millis(40));
  const QStringList names = binding->callNames();
  ASSERT_EQ(calls("api::storage::end_session"), 1);
  EXPECT_GT(names.lastIndexOf("api::storage::end_session"), names.lastIndexOf(kSaveTranscript));

  // A store that never answers does not hold the end for longer than the wait.
  start();
  binding->hold(kSaveTranscript);
  emitLine(kStartQwen, finalLine("又一句", 2000, 3000), 0);
  stop();
  clock.advance(Millis(CurrentSession::kEndWaitMs + 100));
  EXPECT_EQ(calls("api::storage::end_session"), 2);
}

TEST_F(LiveSessionTest, StopStopsTheCoreInOrderAndDropsLaterLines) {
  make();
  c().toggleChannel("selfSpeaker");
  start();
  emitLine(kStartQwen, finalLine("停止之前的话", 0, 1000), 0);
  ASSERT_EQ(c().transcript()->entries().size(), 1u);
  const int from = callCount();
  stop();
  EXPECT_EQ(c().phase(), Phase::Idle);
  EXPECT_FALSE(c().streaming());
  QStringList got = callsSince(from);
  got.removeAll("api::storage::close_segments");
  // Last, once the lines taken are stored, the store hears that the session ended.
  EXPECT_EQ(got, (QStringList{kStopDiar, kStopAll, kStopCapture, "api::storage::end_session"}));
  EXPECT_EQ(argsOf(kStopDiar).last(), json::array({"others"}));
  EXPECT_EQ(calls("api::storage::close_segments"), 1);
  EXPECT_EQ(argsOf("api::storage::end_session"), QList<json>{json::array({*c().sessionId()})});

  // The core still delivers: nothing is shown or stored.
  const int saved = calls(kSaveTranscript);
  emitLine(kStartQwen, finalLine("停止之后的话", 1000, 2000), 0);
  emitLine(kStartQwen, finalLine("停止之后的话", 1000, 2000), 1);
  EXPECT_EQ(c().transcript()->entries().size(), 1u);
  FakeClock::settle();
  EXPECT_EQ(calls(kSaveTranscript), saved);
  // The diarizer's final segments still arrive.
  binding->emitEvent(kStartDiar, json{{"tag", "others"},
                                      {"startMs", 0},
                                      {"endMs", 900},
                                      {"speakerId", "spk-1"},
                                      {"speakerName", nullptr},
                                      {"score", 0.9},
                                      {"matched", false},
                                      {"isFinal", true}});
  FakeClock::settle();
  EXPECT_TRUE(c().transcript()->speakerLabels().labelScores().contains("spk-1"));
}

TEST_F(LiveSessionTest, BeforeQuittingARunningSessionStopsAsByStopAndItsLinesReachTheStore) {
  make();
  start();
  binding->hold(kSaveTranscript);
  binding->hold(kStopAll);
  emitLine(kStartQwen, finalLine("退出之前说的话", 0, 1000), 0);
  ASSERT_EQ(calls(kSaveTranscript), 1) << "the line's write is under way";
  const int from = callCount();
  QCoro::Task<> quitting = c().stopForQuit();
  clock.advance(Millis(100));
  EXPECT_EQ(c().phase(), Phase::Idle);
  EXPECT_FALSE(c().streaming());
  QStringList got = callsSince(from);
  got.removeAll("api::storage::close_segments");
  EXPECT_EQ(got, (QStringList{kStopDiar, kStopAll, kStopCapture}));
  EXPECT_FALSE(quitting.isReady()) << "recognition has not stopped yet";
  binding->release(kStopAll);
  clock.advance(Millis(100));
  EXPECT_FALSE(quitting.isReady()) << "the line is still being written";
  binding->release(kSaveTranscript);
  clock.advance(Millis(100));
  EXPECT_TRUE(quitting.isReady());
  EXPECT_EQ(calls(kSaveTranscript), 1);
}

TEST_F(LiveSessionTest, BeforeQuittingAnIdlePanelStopsNothing) {
  make();
  const int from = callCount();
  QCoro::Task<> quitting = c().stopForQuit();
  clock.advance(Millis(0));
  EXPECT_TRUE(quitting.isReady());
  EXPECT_TRUE(callsSince(from).isEmpty());
}

TEST_F(LiveSessionTest, StartStopStartWritesIntoOneSession) {
  make();
  start();
  stop();
  start();
  EXPECT_EQ(calls(kBeginSession), 1);
  EXPECT_EQ(c().phase(), Phase::Transcribing);
}

}  // namespace
}  // namespace parlivo::testing
