// A line's times are the place of its audio on the session clock, whatever happened to the
// connection: the core's clock notices place every task of a channel (a reconnect, a replay, a
// start after a stop, a restart that continues a stored session), a recording anchors the core's
// clock after the session's latest line, and times never run backwards within a channel. The
// speaker of a line is the diarizer's segment that overlaps its audio. A session row is asked
// for only once a channel is about to stream.
#include "live_fixture.h"

namespace parlivo::testing {
namespace {

const QString kSetClock = QStringLiteral("api::audio::set_session_clock");
const QString kReconnecting = QStringLiteral("[stream] reconnecting… (websocket connect)");

QString clockNotice(qint64 taskMs, qint64 sessionMs) {
  return QStringLiteral("[stream] task time %1 ms is session time %2 ms").arg(taskMs).arg(sessionMs);
}

// A Qwen final whose times count from its task's first audio.
QString qwenFinal(const QString& text, qint64 beginMs, qint64 endMs) {
  return QStringLiteral(R"({"header":{"task_id":"q","event":"result-generated"},"payload":{"output":{"sentence":)"
                        R"({"text":"%1","begin_time":%2,"end_time":%3,"sentence_end":true}}}})")
      .arg(text)
      .arg(beginMs)
      .arg(endMs);
}

json segment(qint64 startMs, qint64 endMs, const char* speaker) {
  return json{{"tag", "others"},         {"startMs", startMs}, {"endMs", endMs},     {"speakerId", speaker},
              {"speakerName", nullptr}, {"score", 0.9},       {"matched", false}, {"isFinal", false}};
}

class LiveClockTest : public LiveFixture {
 protected:
  // The stored time of each line, in the order of their saves.
  QList<qint64> storedTimes() const {
    QList<qint64> out;
    for (const json& a : argsOf(kSaveTranscript)) out << a[3].get<qint64>();
    return out;
  }
  QList<qint64> clockAnchors() const {
    QList<qint64> out;
    for (const json& a : argsOf(kSetClock)) out << a[0].get<qint64>();
    return out;
  }
};

TEST_F(LiveClockTest, ReconnectsAndReplaysKeepEachLineWhereItsAudioStands) {
  make();
  start();
  EXPECT_EQ(clockAnchors(), QList<qint64>{0});
  struct Step {
    const char* what;
    QString line;
  };
  // Each task's times start at 0 again; the notices say where that 0 stands.
  const Step steps[] = {
      {"the first task begins", clockNotice(0, 0)},
      {"a line of the first task", qwenFinal("第一段话先说到这里", 1000, 3000)},
      {"the connection drops", kReconnecting},
      {"the next task begins with the replayed audio, captured at 8 s", clockNotice(0, 8000)},
      {"a line of the replayed audio", qwenFinal("断线期间说的第二段", 200, 2500)},
      {"a second drop", kReconnecting},
      {"the third task", clockNotice(0, 20000)},
      {"a line of the third task", qwenFinal("恢复之后的第三段话", 100, 1900)},
      {"audio withheld for a while: the task's time 4 s is the session's 30 s", clockNotice(4000, 30000)},
      {"a line after the gap", qwenFinal("隔了一会儿的第四段", 4100, 5000)},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    emitLine(kStartQwen, s.line);
  }
  ASSERT_TRUE(waitUntil([&] { return c().transcript()->storesInFlight() == 0; }));
  EXPECT_EQ(storedTimes(), (QList<qint64>{3000, 10500, 21900, 31000}));
  // The notices are not status lines: the banner is the reconnect's until the service answers.
  EXPECT_EQ(c().transcript()->statusText(), QString());
}

TEST_F(LiveClockTest, AStartAfterAStopGoesOnAfterTheMeetingsLastLine) {
  struct Case {
    const char* name;
    bool notice;  // the second task's place is told
    qint64 stored;
  };
  const Case cases[] = {
      {"the new task is placed after the last line", true, 5500},
      {"untold, its times still do not run backwards", false, 4000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    binding->clearCalls();
    make();
    start();
    emitLine(kStartQwen, clockNotice(0, 0));
    emitLine(kStartQwen, qwenFinal("停止之前的最后一句", 1000, 4000));
    stop();
    start();
    EXPECT_EQ(clockAnchors(), (QList<qint64>{0, 4000}));
    if (k.notice) emitLine(kStartQwen, clockNotice(0, 4000));
    emitLine(kStartQwen, qwenFinal("重新开始之后的话", 500, 1500));
    ASSERT_TRUE(waitUntil([&] { return c().transcript()->storesInFlight() == 0; }));
    EXPECT_EQ(storedTimes(), (QList<qint64>{4000, k.stored}));
    EXPECT_EQ(calls(kBeginSession), 1) << "one meeting";
    controller.reset();
  }
}

TEST_F(LiveClockTest, ARestartThatContinuesAStoredSessionGoesOnAfterItsLastLine) {
  binding->reply("api::storage::list_sessions",
                 json::parse(R"([{"id":42,"title":"会议 12-25 17:18","startedAt":1,"endedAt":null,"count":2}])"));
  binding->reply("api::storage::session_transcripts", json::parse(R"([
      {"source":"selfSpeaker","sentenceIndex":1000,"timeMs":58000,"original":"我这边先说","translation":"",
       "speakerId":null,"speakerName":null,"localLabel":null},
      {"source":"others","sentenceIndex":2000,"timeMs":59189,"original":"好的我们继续","translation":"",
       "speakerId":null,"speakerName":null,"localLabel":null}])"));
  make();
  c().toggleChannel("selfSpeaker");
  start();
  EXPECT_EQ(calls(kBeginSession), 0);
  EXPECT_EQ(clockAnchors(), QList<qint64>{59189});
  emitLine(kStartQwen, clockNotice(0, 59189), 0);
  emitLine(kStartQwen, qwenFinal("重启之后接着开会", 300, 2000), 0);
  // A channel whose task is not placed yet still starts after its own stored line.
  emitLine(kStartQwen, qwenFinal("麦克风这边也接上了", 100, 900), 1);
  ASSERT_TRUE(waitUntil([&] { return c().transcript()->storesInFlight() == 0; }));
  EXPECT_EQ(storedTimes(), (QList<qint64>{61189, 58000}));
  EXPECT_EQ(argsOf(kSaveTranscript)[0][0], 42);
}

TEST_F(LiveClockTest, TheSpeakerOfALineAfterAReconnectIsTheSegmentOverlappingItsAudio) {
  make();
  start();
  emitLine(kStartQwen, clockNotice(0, 0));
  binding->emitEvent(kStartDiar, segment(1000, 3000, "spk-1"));
  emitLine(kStartQwen, qwenFinal("预算这部分我先讲", 1200, 2800));
  emitLine(kStartQwen, kReconnecting);
  // The diarizer goes on through the outage on the same clock.
  binding->emitEvent(kStartDiar, segment(9000, 12000, "spk-2"));
  emitLine(kStartQwen, clockNotice(0, 8500));
  emitLine(kStartQwen, qwenFinal("市场那边下周给方案", 700, 3300));
  const auto& entries = c().transcript()->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]->speakerId, QStringLiteral("spk-1"));
  EXPECT_EQ(entries[1]->startMs, 9200);
  EXPECT_EQ(entries[1]->endMs, 11800);
  EXPECT_EQ(entries[1]->speakerId, QStringLiteral("spk-2"));
}

TEST_F(LiveClockTest, AStartWithoutARecognitionServiceAsksForNoSession) {
  struct Case {
    const char* name;
    std::function<void(AsrConfig&)> configure;
  };
  const Case cases[] = {
      {"nothing configured (the generic provider without an address)", [](AsrConfig& c) { c = AsrConfig{}; }},
      {"Qwen without a key", [](AsrConfig& c) { c.startAs<QwenStartConfig>()->apiKey.clear(); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    useQwen();
    k.configure(config);
    binding->clearCalls();
    make();
    start();
    EXPECT_EQ(c().phase(), Phase::NoConfig);
    EXPECT_EQ(calls(kBeginSession), 0);
    EXPECT_EQ(calls(kSetClock), 0);
    EXPECT_FALSE(c().hasSession());
    EXPECT_EQ(c().sessionTitleOrEmpty(), QString());
    controller.reset();
  }
}

}  // namespace
}  // namespace parlivo::testing
