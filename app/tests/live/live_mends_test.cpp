// A stop ends everything under way, and a start that fails leaves nothing half-started.
#include <gtest/gtest.h>

#include "audio/audio_service.h"
#include "live_fixture.h"

namespace parlivo::testing {
namespace {

class LiveMendsTest : public LiveFixture {
 protected:
  // After a stop at `from`: nothing reopened a microphone, a system-audio capture, a
  // recognition session or a diarizer, and the phase and the streaming state agree.
  void expectNothingReopenedSince(int from) {
    const QStringList later = callsSince(from);
    for (const QString& f : {kStartQwen, kStartTingwu, kStartStreaming, kStartMic, kStartLoop, kStartDiar})
      EXPECT_FALSE(later.contains(f)) << f.toStdString() << " after the stop";
    EXPECT_EQ(c().phase(), Phase::Idle);
    EXPECT_FALSE(c().streaming());
    EXPECT_FALSE(c().anyStreamLive());
    EXPECT_FALSE(c().audio()->loopbackOn());
    EXPECT_FALSE(c().audio()->microphoneOn());
  }
};

TEST_F(LiveMendsTest, AStopDuringTheStartEndsTheChannelLoop) {
  make();
  c().toggleChannel("selfSpeaker");
  c().primary();
  clock.advance(Millis(500));  // inside the first channel's capture checks
  ASSERT_EQ(c().phase(), Phase::Capturing);
  ASSERT_EQ(calls(kStartQwen), 1);
  const int from = callCount();
  c().primary();  // stop
  clock.advance(Millis(5'000));
  expectNothingReopenedSince(from);
  // The opened session is stopped once more when its start gives up.
  EXPECT_TRUE(argsOf(kStopStreaming).contains(json::array({"others"})));
  // Lines of the abandoned stream go nowhere.
  emitLine(kStartQwen, finalLine("不应该出现的话", 0, 900));
  EXPECT_TRUE(c().transcript()->entries().empty());
}

TEST_F(LiveMendsTest, AStopDuringACaptureRestartKeepsCaptureClosed) {
  timings.restartPauseMs = 2'000;
  make();
  start();  // t = 3 s
  level(SpeakerTag::Others, 0.05f);
  clock.advance(Millis(17'500));  // the pass at 20 s restarts capture, then waits
  ASSERT_EQ(calls(kStopCaptureTag), 1);
  const int from = callCount();
  stop();
  clock.advance(Millis(5'000));
  expectNothingReopenedSince(from);
}

TEST_F(LiveMendsTest, AStopDuringARecognitionRestartKeepsRecognitionClosed) {
  timings.restartPauseMs = 2'000;
  make();
  start();
  clock.advance(Millis(147'500));  // the pass at 150 s restarts recognition, then waits
  ASSERT_EQ(argsOf(kStopStreaming).size(), 1);
  const int from = callCount();
  stop();
  clock.advance(Millis(5'000));
  expectNothingReopenedSince(from);
}

TEST_F(LiveMendsTest, AStopDuringAResumeKeepsTheChannelClosed) {
  useTingwu();
  make();
  start();
  level(SpeakerTag::Others, 0.05f);
  for (int i = 0; i < 160; ++i) {
    level(SpeakerTag::Others, 0.005f);
    clock.advance(Millis(1'000));
  }
  ASSERT_TRUE(c().isPaused(SpeakerTag::Others));
  tokenDelayMs = 10'000;  // the resume waits for credentials
  level(SpeakerTag::Others, 0.05f);
  clock.advance(Millis(5'000));
  ASSERT_EQ(tokenCalls, 2);
  const int from = callCount();
  stop();
  clock.advance(Millis(15'000));
  expectNothingReopenedSince(from);
}

TEST_F(LiveMendsTest, AStopDuringAConfigurationChangeKeepsRecognitionClosed) {
  useTingwu();
  make();
  start();
  ASSERT_EQ(c().phase(), Phase::Transcribing);
  c().applyConfigNow();
  clock.advance(Millis(1'000));  // inside the 1.5 s wait
  const int from = callCount();
  stop();
  clock.advance(Millis(5'000));
  expectNothingReopenedSince(from);
}

TEST_F(LiveMendsTest, AStartWhoseSessionCannotBeCreatedEndsIdle) {
  binding->fail(kBeginSession, "database is locked\n\nCaused by:\n    insert session");
  make();
  LogCapture log;
  start();
  EXPECT_EQ(c().phase(), Phase::Idle);
  EXPECT_FALSE(c().streaming());
  EXPECT_TRUE(toasts.contains("!没有开始成功，请稍后重试"));
  EXPECT_TRUE(log.contains("[asr] start failed: database is locked"));
  EXPECT_EQ(calls(kStartQwen), 0);
  EXPECT_EQ(calls(kStartLoop), 0);
  EXPECT_FALSE(c().hasSession());
}

TEST_F(LiveMendsTest, AConfigurationThatCannotBeReadFailsTheStart) {
  configError = true;
  make();
  start();
  EXPECT_EQ(c().phase(), Phase::Idle);
  EXPECT_FALSE(c().streaming());
  EXPECT_TRUE(toasts.contains("!没有开始成功，请稍后重试"));
  EXPECT_EQ(calls(kStartLoop), 0);
}

// Captions without speaker labels beat no captions: the channel stays, one toast says so.
TEST_F(LiveMendsTest, ADiarizerThatDoesNotStartCostsTheLabelsButNotTheChannel) {
  binding->fail(kStartDiar, "start diarizer thread: Resource temporarily unavailable");
  make();
  LogCapture log;
  start();
  EXPECT_TRUE(log.contains("[asr] diarization start failed: start diarizer thread: Resource temporarily unavailable"));
  EXPECT_EQ(toasts, QStringList{"!说话人识别没有启动，这场会议的字幕不区分说话人"});
  EXPECT_EQ(c().phase(), Phase::Transcribing);
  EXPECT_EQ(c().enabledTags(), QList<SpeakerTag>{SpeakerTag::Others});
  EXPECT_TRUE(c().isLive(SpeakerTag::Others));
  EXPECT_TRUE(c().audio()->loopbackOn());
  EXPECT_EQ(calls(kStopStreaming), 0);
  emitLine(kStartQwen, finalLine("没有说话人也有字幕。", 0, 900));
  EXPECT_EQ(c().transcript()->entries().size(), 1u);

  // Capture goes quiet: the watchdog restarts it and tries the diarizer again, which fails
  // again without a second toast.
  level(SpeakerTag::Others, 0.05f);
  clock.advance(Millis(20'000));
  ASSERT_GE(calls(kStartDiar), 2);
  EXPECT_EQ(toasts.size(), 1);
  // The next meeting says it again.
  stop();
  start();
  EXPECT_EQ(toasts.size(), 2);
}

TEST_F(LiveMendsTest, UntranslatableCaptionsDoNotStarveLaterOnes) {
  raw = Json::parse(R"({"tingwu":{"translationTargets":["en"]}})");
  make();
  start();
  ASSERT_EQ(c().opener().translationTarget(), QStringLiteral("英文"));
  for (int i = 1; i <= 7; ++i) {
    const QString text = sentence(i);
    if (i <= 6) failTranslationOf << text;
    emitLine(kStartQwen, finalLine(text, i * 1000, i * 1000 + 900));
  }
  // Every further change of the transcript brings another pass.
  for (int pass = 0; pass < 4; ++pass) {
    clock.advance(Millis(900));
    c().transcript()->addManualNote(QStringLiteral("备注 %1").arg(pass));
  }
  clock.advance(Millis(900));
  ASSERT_GE(c().transcript()->entries().size(), 7u);
  const EntryRef seventh = c().transcript()->entries()[6];
  EXPECT_EQ(seventh->translation, QStringLiteral("[英文] ") + sentence(7));
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(translated.count(sentence(i)), 3) << i;
  EXPECT_TRUE(c().transcript()->entries()[0]->translation.isEmpty());
}

}  // namespace
}  // namespace parlivo::testing
