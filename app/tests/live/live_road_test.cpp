// The whole road of a live session through the real core: a private PulseAudio daemon with null
// sinks as the computer's audio output and microphone, a loopback Qwen service and a loopback
// generic recognition service, the controller with its real audio service and core client.
#include "live_road_fixture.h"

namespace parlivo::testing {
namespace {

class LiveRoadTest : public LiveRoadFixture {};

TEST_F(LiveRoadTest, BothChannelsStreamStoreAndStopCompletely) {
  QwenMock qwen(std::string("road-key"));
  ScopedEnvVar key("DASHSCOPE_API_KEY", QByteArray("road-key"));
  ScopedEnvVar url("DASHSCOPE_WS_URL", QByteArray::fromStdString(qwen.url()));
  // The far side talks first, then only the microphone: a microphone line heard while the
  // system audio is loud would count as its echo.
  Child meeting = pa_.play_samples("meeting", leadInThenTone(0.5, 4, 440, 0.3, 30), 16000);
  Child mic = pa_.play_samples("mic", leadInThenTone(0.5, 30, 1000, 0.2), 16000);

  LiveSessionController& c = make();
  c.toggleChannel("selfSpeaker");
  c.primary();
  ASSERT_TRUE(waitUntil([&] { return c.phase() == Phase::Transcribing; }, std::chrono::seconds(15)));
  EXPECT_EQ(c.enabledTags(), (QList<SpeakerTag>{SpeakerTag::Others, SpeakerTag::SelfSpeaker}));
  ASSERT_TRUE(c.hasSession());
  EXPECT_TRUE(c.sessionTitle()->startsWith(QStringLiteral("会议 ")));

  // Both channels stream audio; the system audio is diarized, the microphone is not.
  ASSERT_TRUE(qwen.server().wait_for([&] { return qwen.server().connection_count() == 2; }));
  ASSERT_TRUE(waitUntil([&] { return !qwen.audio(0).empty() && !qwen.audio(1).empty(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(qwen.problems().empty()) << qwen.problems().front();
  EXPECT_TRUE(c.isDiarizing(SpeakerTag::Others));
  EXPECT_FALSE(c.isDiarizing(SpeakerTag::SelfSpeaker));
  EXPECT_TRUE(waitUntil([&] { return c.othersLevel() > 0.1 && c.selfLevel() > 0.01; }));
  EXPECT_TRUE(captureRunning());

  // Lines of both channels are shown and stored under the session.
  qwen.send_result(0, "大家好，今天讨论预算。", true);
  ASSERT_TRUE(waitUntil([&] { return c.transcript()->entries().size() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return c.othersLevel() < 0.001; }, std::chrono::seconds(15)));
  waitUntil([] { return false; }, std::chrono::milliseconds(1500));
  qwen.send_result(1, "好的，我这边没有问题。", true);
  ASSERT_TRUE(waitUntil([&] { return c.transcript()->entries().size() == 2; }));
  ASSERT_TRUE(waitUntil([&] { return c.transcript()->storesInFlight() == 0; }));
  const qint64 session = *c.sessionId();
  const QList<SessionInfo> sessions = await(core_->listSessions(1));
  ASSERT_EQ(sessions.size(), 1);
  EXPECT_EQ(sessions[0].id, session);
  EXPECT_EQ(sessions[0].title, *c.sessionTitle());
  QList<HistoryRow> rows = storedRows(session);
  ASSERT_EQ(rows.size(), 2);
  std::sort(rows.begin(), rows.end(), [](const HistoryRow& a, const HistoryRow& b) { return a.source < b.source; });
  EXPECT_EQ(rows[0].source, SpeakerTag::SelfSpeaker);
  EXPECT_EQ(rows[0].original, QStringLiteral("好的，我这边没有问题。"));
  EXPECT_EQ(rows[1].source, SpeakerTag::Others);
  EXPECT_EQ(rows[1].original, QStringLiteral("大家好，今天讨论预算。"));

  // Stop, with a line still on its way from the service.
  c.primary();
  qwen.send_result(0, "停止之后才到的话。", true);
  EXPECT_EQ(c.phase(), Phase::Idle);
  EXPECT_FALSE(c.streaming());
  ASSERT_TRUE(qwen.server().wait_for(
      [&] {
        for (const auto& r : qwen.server().records())
          if (!r.ended) return false;
        return true;
      },
      std::chrono::seconds(10)));
  ASSERT_TRUE(waitUntil([&] { return !captureRunning(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(waitUntil([&] { return !c.isDiarizing(SpeakerTag::Others); }, std::chrono::seconds(15)));
  EXPECT_FALSE(c.audio()->loopbackOn());
  EXPECT_FALSE(c.audio()->microphoneOn());

  // Nothing comes back afterwards: no reconnect, no line, no stored row.
  waitUntil([] { return false; }, std::chrono::milliseconds(2000));
  EXPECT_EQ(qwen.server().connection_count(), 2u);
  EXPECT_EQ(texts(c), (QStringList{"大家好，今天讨论预算。", "好的，我这边没有问题。"}));
  EXPECT_EQ(storedRows(session).size(), 2);
  EXPECT_FALSE(captureRunning());
}

TEST_F(LiveRoadTest, TheGenericProviderSurvivesADropPausesOnSilenceAndResumesOnVoice) {
  WsTestServer generic;
  const QString configPath = root_.path() + "/asr.json";
  writeFile(configPath, QByteArray::fromStdString(R"({"provider":"generic","generic":{"url":")" +
                                                  generic.url("/v1/listen") + R"(","token":""}})"));
  ScopedEnvVar configVar("ORVELLE_ASR_CONFIG", configPath.toUtf8());
  Child meeting = pa_.play_samples("meeting", leadInThenTone(0.5, 3, 440, 0.3), 16000);

  LiveTimings timings;
  timings.watchdogMs = 250;
  timings.noCaptionsMs = 3'000;
  timings.recentVoiceMs = 300;
  LiveSessionController& c = make(timings);
  LogCapture log;
  c.primary();
  ASSERT_TRUE(waitUntil([&] { return c.phase() == Phase::Transcribing; }, std::chrono::seconds(15)));
  ASSERT_TRUE(generic.wait_for([&] { return generic.connection_count() == 1 && !generic.binary_messages().empty(); }));

  generic.send_text(0, "第一句识别结果");
  ASSERT_TRUE(waitUntil([&] { return texts(c).contains("第一句识别结果"); }));

  // A dropped connection: the session reconnects by itself and the stream stays; until the
  // service answers again the only channel is not connected, which the pill shows as a network
  // error while the meeting records on.
  generic.reset(0);
  ASSERT_TRUE(waitUntil([&] { return c.transcript()->statusText().contains("reconnecting"); }));
  EXPECT_EQ(c.shownPhase(), Phase::NetError);
  EXPECT_EQ(c.phase(), Phase::Transcribing);
  EXPECT_TRUE(c.isLive(SpeakerTag::Others));
  ASSERT_TRUE(generic.wait_for([&] { return generic.connection_count() == 2 && generic.record(1).upgraded; }));
  generic.send_text(1, "重连之后的一句");
  ASSERT_TRUE(waitUntil([&] { return texts(c).contains("重连之后的一句"); }));
  EXPECT_EQ(c.phase(), Phase::Transcribing);
  EXPECT_EQ(c.transcript()->statusText(), QString());

  // The tone ends; silence plays on: no captions for 3 s, no voice: the channel pauses.
  meeting = pa_.play_samples("meeting", std::vector<float>(16000 * 30, 0.0f), 16000);
  ASSERT_TRUE(waitUntil([&] { return c.isPaused(SpeakerTag::Others); }, std::chrono::seconds(15)));
  EXPECT_TRUE(log.contains("[idle] pause others quiet=true"));
  EXPECT_TRUE(c.pausedWithoutStream());
  ASSERT_TRUE(generic.wait_for([&] { return generic.record(1).ended; }));
  EXPECT_TRUE(captureRunning());  // capture goes on while paused

  // Voice again: recognition resumes on a new connection.
  meeting = pa_.play_samples("meeting", leadInThenTone(0, 10, 440, 0.3), 16000);
  ASSERT_TRUE(waitUntil([&] { return c.isLive(SpeakerTag::Others) && !c.isPaused(SpeakerTag::Others); },
                        std::chrono::seconds(15)));
  EXPECT_TRUE(log.contains("[idle] resume others"));
  ASSERT_TRUE(generic.wait_for([&] { return generic.connection_count() == 3 && generic.record(2).upgraded; }));
  generic.send_text(2, "恢复之后的一句");
  ASSERT_TRUE(waitUntil([&] { return texts(c).contains("恢复之后的一句"); }));

  c.primary();
  ASSERT_TRUE(generic.wait_for([&] { return generic.record(2).ended; }));
  ASSERT_TRUE(waitUntil([&] { return !captureRunning(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(waitUntil([&] { return !c.isDiarizing(SpeakerTag::Others); }, std::chrono::seconds(15)));
  EXPECT_EQ(generic.connection_count(), 3u);
}

TEST_F(LiveRoadTest, TheAutomaticTestRunStartsAfterFiveSecondsAndStopsAfterItsRun) {
  QwenMock qwen(std::string("auto-key"));
  ScopedEnvVar key("DASHSCOPE_API_KEY", QByteArray("auto-key"));
  ScopedEnvVar url("DASHSCOPE_WS_URL", QByteArray::fromStdString(qwen.url()));
  ScopedEnvVar autoTest("ORVELLE_AUTO_TEST", QByteArray("3"));
  Child meeting = pa_.play_samples("meeting", leadInThenTone(0.5, 20, 440, 0.3), 16000);

  LogCapture log;
  QElapsedTimer since;
  since.start();
  LiveSessionController& c = make();
  ASSERT_TRUE(waitUntil([&] { return log.contains("[auto] start (run 3s)"); }, std::chrono::seconds(10)));
  const qint64 startedAt = since.elapsed();
  EXPECT_GE(startedAt, 4'700);  // Qt's coarse timers may fire up to 5 % early
  EXPECT_LE(startedAt, 6'500);
  ASSERT_TRUE(waitUntil([&] { return c.phase() == Phase::Transcribing; }, std::chrono::seconds(10)));
  EXPECT_TRUE(qwen.server().wait_for([&] { return qwen.server().connection_count() == 1; }));

  ASSERT_TRUE(waitUntil([&] { return log.contains("[auto] stop"); }, std::chrono::seconds(10)));
  const qint64 stoppedAfter = since.elapsed() - startedAt;
  EXPECT_GE(stoppedAfter, 2'850);
  EXPECT_LE(stoppedAfter, 5'500);  // the run's 3 s follow the start's capture checks
  EXPECT_EQ(c.phase(), Phase::Idle);
  ASSERT_TRUE(waitUntil([&] { return !captureRunning(); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace parlivo::testing
