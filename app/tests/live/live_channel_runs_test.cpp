// The run of each channel: a channel whose capture fails is dropped while the other goes on, a
// channel switched off during a session stops alone, a diarizer that does not start costs only
// the speaker labels, and the late signals of a replaced stream fall away.
#include <gtest/gtest.h>

#include "audio/audio_service.h"
#include "live_fixture.h"

namespace parlivo::testing {
namespace {

using LiveChannelRunsTest = LiveFixture;

TEST_F(LiveChannelRunsTest, AMicrophoneThatFailsIsDroppedWhileSystemAudioGoesOn) {
  binding->handle(kCaptureError, [](const json& args) {
    return FakeReply::value_(args[0] == "selfSpeaker" ? json("no input device") : json(nullptr));
  });
  make();
  c().toggleChannel("selfSpeaker");
  ASSERT_EQ(c().enabledTags(), (QList<SpeakerTag>{SpeakerTag::Others, SpeakerTag::SelfSpeaker}));
  start();
  EXPECT_TRUE(toasts.contains("!麦克风没有启动成功，已跳过这一路"));
  EXPECT_EQ(c().enabledTags(), QList<SpeakerTag>{SpeakerTag::Others});
  EXPECT_EQ(c().phase(), Phase::Transcribing);
  EXPECT_TRUE(c().isLive(SpeakerTag::Others));
  EXPECT_FALSE(c().isLive(SpeakerTag::SelfSpeaker));
  EXPECT_FALSE(c().audio()->microphoneOn());
  EXPECT_TRUE(c().audio()->loopbackOn());
  // Its recognition session was stopped as well.
  EXPECT_EQ(argsOf(kStopStreaming), QList<json>{json::array({"selfSpeaker"})});
}

TEST_F(LiveChannelRunsTest, TheOnlyChannelFailingCaptureEndsIdle) {
  binding->reply(kCaptureError, "device busy");
  make();
  start();
  EXPECT_EQ(c().phase(), Phase::Idle);
  EXPECT_TRUE(c().enabledTags().isEmpty());
  EXPECT_TRUE(toasts.contains("!系统音频没有启动成功，已跳过这一路"));
  EXPECT_FALSE(c().streaming());
  EXPECT_GE(calls(kStopDiar), 1);
}

TEST_F(LiveChannelRunsTest, DisablingAChannelWhileStreamingStopsOnlyThatChannel) {
  make();
  c().toggleChannel("selfSpeaker");
  start();
  emitLine(kStartQwen, R"({"header":{"name":"TranscriptionResultChanged"},"payload":{"result":"正在说"}})", 0);
  binding->clearCalls();
  c().toggleChannel("others");
  FakeClock::settle();
  EXPECT_EQ(argsOf(kStopStreaming), QList<json>{json::array({"others"})});
  EXPECT_EQ(argsOf(kStopDiar), QList<json>{json::array({"others"})});
  EXPECT_EQ(argsOf(kStopCaptureTag), QList<json>{json::array({"others"})});
  EXPECT_EQ(calls(kStopAll), 0);
  EXPECT_TRUE(c().transcript()->partials(SpeakerTag::Others).isEmpty());
  EXPECT_TRUE(c().isLive(SpeakerTag::SelfSpeaker));
  EXPECT_EQ(c().phase(), Phase::Transcribing);

  // Enabling it again while streaming starts it with its checks.
  c().toggleChannel("others");
  clock.advance(Millis(3000));
  EXPECT_TRUE(c().isLive(SpeakerTag::Others));
  EXPECT_EQ(calls(kStartLoop), 1);
}

TEST_F(LiveChannelRunsTest, ADiarizerThatDoesNotStartCostsTheLabelsButNotTheChannel) {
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

TEST_F(LiveChannelRunsTest, TheLateEndOfAReplacedStreamLeavesItsSuccessorRunning) {
  make();
  start();
  ASSERT_EQ(c().phase(), Phase::Transcribing);
  c().channels().close(SpeakerTag::Others);
  EXPECT_FALSE(c().isLive(SpeakerTag::Others));
  await(c().channels().start(SpeakerTag::Others, true));
  ASSERT_TRUE(c().isLive(SpeakerTag::Others));
  ASSERT_EQ(binding->sinkCount(kStartQwen), 2);

  binding->endStream(kStartQwen, 0);
  FakeClock::settle();
  EXPECT_TRUE(c().isLive(SpeakerTag::Others));
  EXPECT_EQ(c().phase(), Phase::Transcribing);

  binding->endStream(kStartQwen, 1);
  FakeClock::settle();
  EXPECT_FALSE(c().isLive(SpeakerTag::Others));
  EXPECT_EQ(c().phase(), Phase::TaskError);
}

}  // namespace
}  // namespace parlivo::testing
