// The watchdog, the idle pause with its resume and back-off, the clock offsets and the duration
// guard, against the scripted core and the fake clock.
#include <gtest/gtest.h>

#include "audio/audio_service.h"
#include "live_fixture.h"

namespace parlivo::testing {
namespace {

class LiveWatchdogTest : public LiveFixture {
 protected:
  // Moves time on in steps of 1 s, the capture of every given channel reporting a level
  // before each step.
  void advanceWithLevels(qint64 ms, QList<SpeakerTag> tags = {SpeakerTag::Others}, float value = 0.005f) {
    for (qint64 done = 0; done < ms; done += 1000) {
      for (SpeakerTag t : tags) level(t, value);
      clock.advance(Millis(std::min<qint64>(1000, ms - done)));
    }
  }
  int logCount(const LogCapture& log, const QString& text) const {
    int n = 0;
    for (const QString& l : log.lines()) n += l.contains(text) ? 1 : 0;
    return n;
  }
};

TEST_F(LiveWatchdogTest, WithThePauseSwitchedOffNothingRestartsOrPauses) {
  platform.prefs.setValue("ov-pause-idle", false);
  make();
  EXPECT_FALSE(c().pauseIdle());
  start();
  level(SpeakerTag::Others, 0.05f);
  const int from = callCount();
  clock.advance(Millis(200'000));
  EXPECT_TRUE(callsSince(from).isEmpty()) << callsSince(from).join(",").toStdString();
  EXPECT_TRUE(c().pausedTags().isEmpty());
  EXPECT_TRUE(c().isLive(SpeakerTag::Others));
}

TEST_F(LiveWatchdogTest, NoLevelsFor15SecondsRestartCaptureAndDiarization) {
  make();
  start();
  level(SpeakerTag::Others, 0.05f);
  binding->endStream(kStartDiar);  // the diarizer stopped meanwhile
  FakeClock::settle();
  LogCapture log;
  const int from = callCount();
  clock.advance(Millis(14'000));
  EXPECT_TRUE(callsSince(from).isEmpty());
  clock.advance(Millis(6'000));
  EXPECT_TRUE(log.contains("[watchdog] no audio 15s; restarting capture others"));
  EXPECT_TRUE(log.contains("[watchdog] capture restarted others err="));
  const QStringList got = callsSince(from);
  EXPECT_EQ(got.mid(0, 2), (QStringList{kStopCaptureTag, kStartLoop}));
  EXPECT_TRUE(got.contains(kStartDiar));
  EXPECT_TRUE(c().audio()->loopbackOn());
}

TEST_F(LiveWatchdogTest, AChannelThatNeverHadVoiceIsRestartedNotPaused) {
  make();
  start();
  LogCapture log;
  clock.advance(Millis(140'000));
  EXPECT_EQ(calls(kStartQwen), 1);
  clock.advance(Millis(15'000));
  EXPECT_TRUE(log.contains("[watchdog] voice without captions; restarting ASR others"));
  EXPECT_EQ(calls(kStartQwen), 2);
  EXPECT_TRUE(c().isLive(SpeakerTag::Others));
  EXPECT_TRUE(c().pausedTags().isEmpty());
  EXPECT_EQ(c().phase(), Phase::Transcribing);
}

TEST_F(LiveWatchdogTest, SilencePausesAndVoiceResumes) {
  make();
  c().toggleChannel("selfSpeaker");
  start();
  level(SpeakerTag::Others, 0.05f);
  level(SpeakerTag::SelfSpeaker, 0.05f);
  // The microphone's channel has a caption a minute later, so it pauses later.
  advanceWithLevels(60'000, {SpeakerTag::Others, SpeakerTag::SelfSpeaker});
  emitLine(kStartQwen, finalLine("我这边没问题。", 1000, 4200), 1);
  LogCapture log;
  advanceWithLevels(95'000, {SpeakerTag::Others, SpeakerTag::SelfSpeaker});
  ASSERT_EQ(c().pausedTags(), QList<SpeakerTag>{SpeakerTag::Others});
  EXPECT_FALSE(c().isLive(SpeakerTag::Others));
  EXPECT_TRUE(c().audio()->loopbackOn());  // capture and diarization go on
  EXPECT_TRUE(log.contains("[idle] pause others quiet=true at 0ms"));
  EXPECT_EQ(toasts.count("!长时间没有说话，已暂停识别以节省流量；说话后自动恢复"), 1);
  EXPECT_EQ(notices, QStringList{"已暂停识别"});
  EXPECT_FALSE(c().pausedWithoutStream());  // the microphone's stream is still open

  advanceWithLevels(60'000, {SpeakerTag::Others, SpeakerTag::SelfSpeaker});
  ASSERT_EQ(c().pausedTags(), (QList<SpeakerTag>{SpeakerTag::Others, SpeakerTag::SelfSpeaker}));
  EXPECT_TRUE(log.contains("[idle] pause selfSpeaker quiet=true at 4200ms"));
  EXPECT_EQ(c().transcript()->clockOffset(SpeakerTag::SelfSpeaker), 4200);
  // The second paused channel gets neither toast nor notice.
  EXPECT_EQ(toasts.count("!长时间没有说话，已暂停识别以节省流量；说话后自动恢复"), 1);
  EXPECT_EQ(notices.size(), 1);
  EXPECT_TRUE(c().pausedWithoutStream());

  // Quiet levels do not resume; the first pass after voice does.
  const int starts = calls(kStartQwen);
  advanceWithLevels(20'000, {SpeakerTag::Others, SpeakerTag::SelfSpeaker});
  EXPECT_EQ(calls(kStartQwen), starts);
  level(SpeakerTag::SelfSpeaker, 0.05f);
  clock.advance(Millis(5'000));
  EXPECT_EQ(calls(kStartQwen), starts + 1);
  EXPECT_EQ(c().pausedTags(), QList<SpeakerTag>{SpeakerTag::Others});
  EXPECT_TRUE(c().isLive(SpeakerTag::SelfSpeaker));
  EXPECT_TRUE(log.contains("[idle] resume selfSpeaker"));

  // Captions after the resume continue the session's time line.
  emitLine(kStartQwen, finalLine("恢复之后的第一句话。", 200, 1000));
  ASSERT_FALSE(c().transcript()->entries().empty());
  EXPECT_EQ(c().transcript()->entries().back()->endMs, 5200);
}

TEST_F(LiveWatchdogTest, FailedResumesBackOff30To300Seconds) {
  timings.watchdogMs = 1'000;
  make();
  start();
  level(SpeakerTag::Others, 0.05f);
  advanceWithLevels(160'000);
  ASSERT_TRUE(c().isPaused(SpeakerTag::Others));
  configError = true;  // every resume fails from now on
  LogCapture log;
  level(SpeakerTag::Others, 0.05f);
  clock.advance(Millis(1'000));
  ASSERT_EQ(logCount(log, "[idle] resume others"), 1);
  ASSERT_TRUE(c().isPaused(SpeakerTag::Others));

  QList<qint64> gaps;
  qint64 last = clock.monotonicMs();
  while (gaps.size() < 6) {
    const int before = logCount(log, "[idle] resume others");
    advanceWithLevels(1'000);
    if (logCount(log, "[idle] resume others") > before) {
      gaps << clock.monotonicMs() - last;
      last = clock.monotonicMs();
    }
    ASSERT_LT(clock.monotonicMs(), 3'600'000);
  }
  // Each wait is the back-off, measured from the last failed attempt, to the next pass.
  EXPECT_EQ(gaps, (QList<qint64>{31'000, 61'000, 121'000, 241'000, 301'000, 301'000}));
  EXPECT_EQ(c().phase(), Phase::Transcribing);
  EXPECT_TRUE(c().isPaused(SpeakerTag::Others));

  // A stop clears the pause and the back-off.
  stop();
  EXPECT_TRUE(c().pausedTags().isEmpty());
  EXPECT_EQ(c().watchdog().resumeBackoffMs(SpeakerTag::Others), std::nullopt);
}

TEST_F(LiveWatchdogTest, TheRestartOfAnInterruptedCaptureFollowsScreenshots) {
  make();
  start();
  level(SpeakerTag::Others, 0.05f);
  clock.advance(Millis(1'000));
  LogCapture log;
  const int from = callCount();
  c().watchdog().ensureAudioAfterInterruption();
  clock.advance(Millis(2'000));
  EXPECT_TRUE(callsSince(from).isEmpty());  // levels 1 s old: nothing

  clock.advance(Millis(1'500));
  c().watchdog().ensureAudioAfterInterruption();
  clock.advance(Millis(2'000));
  EXPECT_TRUE(log.contains("[shot] audio stale after capture; restarting others"));
  EXPECT_EQ(callsSince(from).mid(0, 2), (QStringList{kStopCaptureTag, kStartLoop}));
  EXPECT_EQ(calls(kStartQwen), 1);  // the stream is live: no recognition restart
}

TEST_F(LiveWatchdogTest, TheSixHourReminderComesOncePerRun) {
  platform.prefs.setValue("ov-pause-idle", false);
  make();
  start();
  const QString toast = QStringLiteral("!本次会议已转写 6 小时，仍在继续；请确认是否需要停止");
  clock.advance(Millis(359LL * 60'000));
  EXPECT_EQ(toasts.count(toast), 0);
  clock.advance(Millis(60'000));
  EXPECT_EQ(toasts.count(toast), 1);
  EXPECT_EQ(notices, QStringList{"会议时长提醒"});
  clock.advance(Millis(3'600'000));
  EXPECT_EQ(toasts.count(toast), 1);
  // Errors do not stop the guard; a stop and a new start do.
  c().setPhase(Phase::NetError);
  stop();
  start();
  clock.advance(Millis(361LL * 60'000));
  EXPECT_EQ(toasts.count(toast), 2);
}

}  // namespace
}  // namespace parlivo::testing
