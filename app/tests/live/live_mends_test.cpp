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
  // The stream opened just before is stopped again; nothing is captured.
  EXPECT_EQ(calls(kStartQwen), 1);
  EXPECT_GE(calls(kStopAll), 1);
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
}  // namespace
}  // namespace parlivo::testing
