// Recorded provider lines of both channels through the real core's session store: the stored
// rows read back, and rebuilt by loadHistory as the screen showed them.
#include <gtest/gtest.h>

#include <algorithm>

#include "bridge/core_client.h"
#include "bridge/native_core_binding.h"
#include "fake_clock.h"
#include "fake_platform.h"
#include "test_support.h"
#include "transcript/transcript_controller.h"

namespace parlivo::testing {
namespace {

// Frames as the providers send them (Tingwu on the system audio, Qwen on the microphone).
const char* const kOthersLines[] = {
    R"({"header":{"namespace":"SpeechTranscriber","name":"TranscriptionStarted","status":20000000,"message_id":"a1","task_id":"t9"},"payload":{"session_id":"s1"}})",
    R"({"header":{"namespace":"SpeechTranscriber","name":"TranscriptionResultChanged","status":20000000,"message_id":"a2","task_id":"t9"},"payload":{"index":1,"time":1800,"result":"大家好今天","confidence":0.8,"words":[]}})",
    R"({"header":{"namespace":"SpeechTranscriber","name":"SentenceEnd","status":20000000,"message_id":"a3","task_id":"t9"},"payload":{"index":1,"time":5200,"begin_time":1200,"result":"大家好，今天我们讨论第三季度的预算。","confidence":0.93,"speaker_id":"1","words":[{"text":"大家好","startTime":1200,"endTime":1900},{"text":"今天","startTime":2000,"endTime":2400},{"text":"预算","startTime":4600,"endTime":5100}],"stash_result":{"sentenceId":2,"beginTime":5200,"text":"首先","fixedText":"","unfixedText":"首先"}}})",
    R"({"header":{"namespace":"SpeechTranscriber","name":"ResultTranslated","status":20000000,"message_id":"a4","task_id":"t9"},"payload":{"speaker_id":"1","source_lang":"cn","target_lang":"en","translate_result":[{"text":"Hello everyone, today we discuss the Q3 budget.","partial":false,"beginTime":1200,"endTime":5200}]}})",
    R"({"header":{"namespace":"SpeechTranscriber","name":"SentenceEnd","status":20000000,"message_id":"a5","task_id":"t9"},"payload":{"index":2,"time":9000,"begin_time":5200,"result":"OK，首先看一下 매출 데이터","speaker_id":"1","words":[],"stash_result":{"text":""}}})",
    R"([stream] reconnecting… (websocket read: connection reset))",
};

const char* const kSelfLines[] = {
    R"({"header":{"task_id":"q1","event":"task-started","attributes":{}},"payload":{}})",
    R"({"header":{"task_id":"q1","event":"result-generated","attributes":{}},"payload":{"output":{"sentence":{"begin_time":400,"end_time":null,"text":"好的","words":[]}},"usage":null}})",
    R"({"header":{"task_id":"q1","event":"result-generated","attributes":{}},"payload":{"output":{"sentence":{"begin_time":400,"end_time":2600,"text":"好的，我这边没有问题。","words":[{"begin_time":450,"end_time":900,"text":"好的","punctuation":"，"},{"begin_time":1000,"end_time":2500,"text":"我这边没有问题","punctuation":"。"}]}},"usage":{"duration":3}}})",
    R"({"header":{"task_id":"q1","event":"task-finished","attributes":{}},"payload":{"output":{},"usage":{"duration":3}}})",
};

TEST(TranscriptStoreTest, RecordedLinesReachTheStoreAndComeBackAsShown) {
  TempHome home;
  CoreClient core(NativeCoreBinding::open());
  await(core.initApp());
  const qint64 session = await(core.beginSession("会议 03-14 09:30"));
  ASSERT_GT(session, 0);

  FakeClock clock;
  FakePreferences prefs;
  TranscriptController tc(core, clock, prefs);
  tc.setSessionId(session);
  tc.beginTask(SpeakerTag::Others);
  tc.beginTask(SpeakerTag::SelfSpeaker);
  for (const char* line : kOthersLines) {
    tc.handle(QString::fromUtf8(line), SpeakerTag::Others);
    clock.advance(Millis(1000));
  }
  for (const char* line : kSelfLines) {
    tc.handle(QString::fromUtf8(line), SpeakerTag::SelfSpeaker);
    clock.advance(Millis(1000));
  }
  EXPECT_EQ(tc.status(), QStringLiteral("qwen: finished"));
  tc.addManualNote("记得发会议纪要");
  // Said on the microphone, then heard from the far side: retracted and deleted.
  tc.handle(
      QStringLiteral(
          R"({"header":{"name":"SentenceEnd"},"payload":{"result":"请大家看一下屏幕上的表格","begin_time":2700,"time":4000}})"),
      SpeakerTag::SelfSpeaker);
  clock.advance(Millis(2000));
  tc.handle(
      QStringLiteral(
          R"({"header":{"name":"SentenceEnd"},"payload":{"result":"请大家看一下屏幕上的表格","begin_time":9000,"time":11000}})"),
      SpeakerTag::Others);
  ASSERT_TRUE(waitUntil([&] { return tc.storesInFlight() == 0; }));
  FakeClock::settle();

  // Lines are written concurrently by the core, so the rows are compared in key order.
  auto rows = await(core.sessionTranscripts(session));
  std::sort(rows.begin(), rows.end(), [](const HistoryRow& x, const HistoryRow& y) {
    return std::pair(int(x.source), x.sentenceIndex) < std::pair(int(y.source), y.sentenceIndex);
  });
  struct Expected {
    SpeakerTag source;
    int index, timeMs;
    const char* original;
    const char* translation;
    std::optional<QString> speakerId;
  } expected[] = {
      {SpeakerTag::SelfSpeaker, 1000, 2500, "好的，我这边没有问题。", "", std::nullopt},
      {SpeakerTag::Others, 1000, 5100, "大家好，今天我们讨论第三季度的预算。",
       "Hello everyone, today we discuss the Q3 budget.", QStringLiteral("1")},
      // "OK，首先看一下 매출 데이터" over 5,200..9,000: pieces of 3, 6 and 6 units.
      {SpeakerTag::Others, 2000, 5960, "OK，", "", QStringLiteral("1")},
      {SpeakerTag::Others, 2001, 7480, "首先看一下", "", QStringLiteral("1")},
      {SpeakerTag::Others, 2002, 9000, "매출 데이터", "", QStringLiteral("1")},
      {SpeakerTag::Others, 3000, 11'000, "请大家看一下屏幕上的表格", "", std::nullopt},
      {SpeakerTag::Others, 1'000'000'000, 2500, "[笔记] 记得发会议纪要", "", std::nullopt},
  };
  ASSERT_EQ(rows.size(), qsizetype(std::size(expected)));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].source, expected[i].source);
    EXPECT_EQ(rows[i].sentenceIndex, expected[i].index);
    EXPECT_EQ(rows[i].timeMs, expected[i].timeMs);
    EXPECT_EQ(rows[i].original, QString::fromUtf8(expected[i].original));
    EXPECT_EQ(rows[i].translation, QString::fromUtf8(expected[i].translation));
    EXPECT_EQ(rows[i].speakerId, expected[i].speakerId);
    EXPECT_EQ(rows[i].localLabel, expected[i].speakerId);
  }
  EXPECT_EQ(tc.usageSeconds(), 3);

  // Restored, the transcript shows what the live one showed.
  TranscriptController restored(core, clock, prefs);
  restored.loadHistory(rows);
  ASSERT_EQ(restored.entries().size(), tc.entries().size());
  for (const auto& live : tc.entries()) {
    SCOPED_TRACE(live->seq);
    auto it = std::find_if(restored.entries().begin(), restored.entries().end(),
                           [&](const EntryRef& e) { return e->speaker == live->speaker && e->seq == live->seq; });
    ASSERT_NE(it, restored.entries().end());
    const auto& back = **it;
    EXPECT_EQ(back.text, live->text);
    EXPECT_EQ(back.endMs, live->endMs);
    EXPECT_EQ(back.translation, live->translation);
    EXPECT_EQ(back.speakerId, live->speakerId);
    EXPECT_EQ(back.speakerName, live->speakerName);
    EXPECT_EQ(back.isNote, live->isNote);
  }
}

TEST(TranscriptStoreTest, ALineDeletedRightAfterItsSaveStaysDeleted) {
  TempHome home;
  CoreClient core(NativeCoreBinding::open());
  await(core.initApp());
  const qint64 session = await(core.beginSession("删除"));
  FakeClock clock;
  FakePreferences prefs;
  TranscriptController tc(core, clock, prefs);
  tc.setSessionId(session);
  for (int i = 0; i < 20; ++i) {
    tc.handle(QStringLiteral(R"({"header":{"name":"SentenceEnd"},"payload":{"result":"第%1句马上删除的话","time":%2}})")
                  .arg(i)
                  .arg(1000 * (i + 1)),
              SpeakerTag::SelfSpeaker);
    tc.handle(
        QStringLiteral(
            R"({"header":{"name":"ResultTranslated"},"payload":{"translate_result":[{"text":"t%1","partial":false}]}})")
            .arg(i),
        SpeakerTag::SelfSpeaker);
    tc.removeEntries({tc.entries().back()});
    clock.advance(Millis(30'000));
  }
  ASSERT_TRUE(waitUntil([&] { return tc.storesInFlight() == 0; }));
  EXPECT_TRUE(await(core.sessionTranscripts(session)).isEmpty());
}

}  // namespace
}  // namespace parlivo::testing
