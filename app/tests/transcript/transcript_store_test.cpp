// Recorded provider lines of both channels through the real core's session store: the stored
// rows read back, and rebuilt by loadHistory as the screen showed them; speakers stay with
// speech; edits of lines that have left the transcript never reach the store.
#include <gtest/gtest.h>

#include <algorithm>

#include "asr/asr_provider_table.h"
#include "core_client/core_client.h"
#include "core_client/native_core_binding.h"
#include "fake_clock.h"
#include "fake_platform.h"
#include "history/history_rows.h"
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

// One sentence from start to finish: the partial has a null end_time, the final has words. Both
// the final and task-finished report a duration of 3, and the test expects 3 seconds in total, so
// the figure is a running one and must not be added up.
const char* const kSelfLines[] = {
    R"({"header":{"task_id":"q1","event":"task-started","attributes":{}},"payload":{}})",
    R"({"header":{"task_id":"q1","event":"result-generated","attributes":{}},"payload":{"output":{"sentence":{"begin_time":400,"end_time":null,"text":"好的","words":[]}},"usage":null}})",
    R"({"header":{"task_id":"q1","event":"result-generated","attributes":{}},"payload":{"output":{"sentence":{"begin_time":400,"end_time":2600,"text":"好的，我这边没有问题。","words":[{"begin_time":450,"end_time":900,"text":"好的","punctuation":"，"},{"begin_time":1000,"end_time":2500,"text":"我这边没有问题","punctuation":"。"}]}},"usage":{"duration":3}}})",
    R"({"header":{"task_id":"q1","event":"task-finished","attributes":{}},"payload":{"output":{},"usage":{"duration":3}}})",
};

TEST(TranscriptStoreTest, RecordedLinesReachTheStoreAndComeBackAsShown) {
  // Declared before the core, so the temporary home is still there when the core is destroyed.
  TempHome home;
  CoreClient core(NativeCoreBinding::open());
  await(core.initApp());
  const qint64 session = await(core.beginSession("会议 03-14 09:30"));
  ASSERT_GT(session, 0);

  FakeClock clock;
  FakePreferences prefs;
  TranscriptController tc(core, clock, prefs, makeAsrEventReaders());
  tc.setSessionId(session);
  // Both tasks begin before any line is fed, because beginTask clears the status and finishes what
  // was partial on its channel.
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
  // The status left by the other channel's reconnecting line has been replaced, as the two
  // channels share one.
  EXPECT_EQ(tc.status(), QStringLiteral("qwen: finished"));
  // Takes 2500 as its time, the end of the final that arrived last, although the far side had
  // already reached 9000. Feeding the channels in another order would change the expected row.
  tc.addManualNote("记得发会议纪要");
  // Said on the microphone, then heard from the far side: retracted and deleted.
  tc.handle(
      QStringLiteral(
          R"({"header":{"name":"SentenceEnd"},"payload":{"result":"请大家看一下屏幕上的表格","begin_time":2700,"time":4000}})"),
      SpeakerTag::SelfSpeaker);
  // The two copies are 2 seconds apart on the clock, while their own times lie much further apart,
  // 4000 against 11,000. They are still matched, and the microphone line, which would have been
  // number 2000, is missing from the expected rows.
  clock.advance(Millis(2000));
  tc.handle(
      QStringLiteral(
          R"({"header":{"name":"SentenceEnd"},"payload":{"result":"请大家看一下屏幕上的表格","begin_time":9000,"time":11000}})"),
      SpeakerTag::Others);
  // Saves and deletes run in the background. Reading the rows before the counter is back at 0
  // could miss a save or still find the retracted line.
  ASSERT_TRUE(waitUntil([&] { return tc.storesInFlight() == 0; }));
  FakeClock::settle();

  // Lines are written concurrently by the core, so the rows are compared in key order.
  auto rows = await(core.sessionTranscripts(session));
  std::sort(rows.begin(), rows.end(), [](const HistoryRow& x, const HistoryRow& y) {
    return std::pair(int(x.source), x.sentenceIndex) < std::pair(int(y.source), y.sentenceIndex);
  });
  // Listed in the order the sort gives, by channel and then number. A final with words ends with
  // its last word: 5100 and not 5200, 2500 and not 2600. The mixed sentence lasts 3,800 ms over 15
  // units, so its pieces end at 5200 + 3800 * 3 / 15 = 5960, at 5200 + 3800 * 9 / 15 = 7480, and
  // at 9000. The pieces take consecutive numbers from 2000, and the next sentence still gets 3000.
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
    // No rename or merge has happened, so the label is still the same as the speaker id, and both
    // are absent where the provider sent none.
    EXPECT_EQ(rows[i].localLabel, expected[i].speakerId);
  }
  EXPECT_EQ(tc.usageSeconds(), 3);

  // Restored, the transcript shows what the live one showed.
  TranscriptController restored(core, clock, prefs, makeAsrEventReaders());
  // No session is set on this controller; it is filled from the rows alone.
  restored.loadHistory(rows);
  ASSERT_EQ(restored.entries().size(), tc.entries().size());
  for (const auto& live : tc.entries()) {
    SCOPED_TRACE(live->seq);
    // Looked up by channel and number, not by position: the rows were sorted by key, while the
    // live entries stand in order of arrival. The same number can occur on both channels, so the
    // number alone would not do.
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
  TranscriptController tc(core, clock, prefs, makeAsrEventReaders());
  tc.setSessionId(session);
  // Each round saves a line, translates it and removes it without waiting for the store. If a save
  // could overtake the delete issued after it, the row would come back, and repeating this 20
  // times gives such a race more chances to show.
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
    // Earlier rounds removed their lines, so back() is this round's line. It relies on the final
    // having been accepted, since back() on an empty list is undefined.
    tc.removeEntries({tc.entries().back()});
    clock.advance(Millis(30'000));
  }
  // Only when nothing is in flight does an empty result mean that the deletes came last; earlier,
  // a save might still be about to land.
  ASSERT_TRUE(waitUntil([&] { return tc.storesInFlight() == 0; }));
  EXPECT_TRUE(await(core.sessionTranscripts(session)).isEmpty());
}

// The rows of a session in key order, as (channel, index, time, original, id, name, label).
using RowKey =
    std::tuple<int, int, int, QString, std::optional<QString>, std::optional<QString>, std::optional<QString>>;
// Tuples sort by channel, then number, and compare field by field, so two snapshots of a session
// can be checked for equality whatever order the core returned them in. The translation is not
// part of the key, so a change to it alone would go unnoticed.
QList<RowKey> keyed(QList<HistoryRow> rows) {
  QList<RowKey> out;
  for (const HistoryRow& r : rows)
    out << RowKey{int(r.source), r.sentenceIndex, r.timeMs, r.original, r.speakerId, r.speakerName, r.localLabel};
  std::sort(out.begin(), out.end());
  return out;
}

// The text goes into the JSON as it is, so it must hold no quotes or backslashes, and no %2 or %3,
// which the later arg calls would replace. The line names no speaker and has no words.
QString sentenceEnd(const char* text, qint64 begin, qint64 time) {
  return QStringLiteral(R"({"header":{"name":"SentenceEnd"},"payload":{"result":"%1","begin_time":%2,"time":%3}})")
      .arg(QString::fromUtf8(text))
      .arg(begin)
      .arg(time);
}

TEST(TranscriptStoreTest, OnlySpeechTakesSpeakersInMemoryInTheStoreAndInTheExport) {
  TempHome home;
  CoreClient core(NativeCoreBinding::open());
  await(core.initApp());
  const qint64 session = await(core.beginSession("周会"));
  FakeClock clock;
  FakePreferences prefs;
  TranscriptController tc(core, clock, prefs, makeAsrEventReaders());
  tc.setSessionId(session);
  tc.beginTask(SpeakerTag::Others);
  tc.handle(sentenceEnd("我们先看一下预算。", 1000, 3000), SpeakerTag::Others);
  // The entries added from here on get the time 3000 on the far side's channel, the same as the
  // spoken line. Neither time nor channel tells them apart for the diarization below; only their
  // kind does.
  tc.addManualNote("记得发会议链接");
  const EntryRef answer = tc.addAiPending("谁负责？");
  tc.resolveAiAnswer(answer, "王经理负责");
  tc.addScreenshot("/tmp/shot.png", "预算表", 3000);
  tc.addSegmentMarker("第二部分");
  // The spoken line, the note, the question, its answer, the screenshot and the marker.
  ASSERT_EQ(tc.entries().size(), 6u);

  // Diarization over all of it, the far side renamed by label and, from the editor, line by line.
  DiarSegment seg;
  seg.tag = SpeakerTag::Others;
  seg.startMs = 500;
  seg.endMs = 3500;
  seg.speakerId = "spk-1";
  // Each way of setting a speaker is tried in turn: by segment, by label, by entry, by merging
  // spk-1 into spk-7, and by the label that results from the merge. The last rename has to use
  // spk-7, because the line carries that id by then.
  tc.diarize(seg);
  tc.renameSpeakerLabel("spk-1", "王经理");
  // All six entries are passed on purpose, so renameEntries itself has to leave out those that are
  // not speech.
  QList<EntryRef> all(tc.entries().begin(), tc.entries().end());
  tc.renameEntries(all, "王经理");
  tc.applyDiarMerges({DiarMerge{"spk-1", "spk-7"}});
  tc.renameSpeakerLabel("spk-7", "王经理");

  const EntryRef speech = tc.entries()[0];
  EXPECT_EQ(speech->speakerId, QString("spk-7"));
  EXPECT_EQ(speech->speakerName, QString("王经理"));
  for (size_t i = 1; i < tc.entries().size(); ++i) {
    SCOPED_TRACE(tc.entries()[i]->text.toStdString());
    EXPECT_FALSE(tc.entries()[i]->speakerId);
    EXPECT_FALSE(tc.entries()[i]->localLabel);
    EXPECT_FALSE(tc.entries()[i]->speakerName);
  }

  ASSERT_TRUE(waitUntil([&] { return tc.storesInFlight() == 0; }));
  const QList<HistoryRow> rows = await(core.sessionTranscripts(session));
  ASSERT_EQ(rows.size(), 6);
  for (const HistoryRow& r : rows) {
    SCOPED_TRACE(r.original.toStdString());
    // Rows are told apart by their text, so the order in which the core returns them does not
    // matter here.
    if (r.original == "我们先看一下预算。") {
      EXPECT_EQ(r.speakerId, QString("spk-7"));
      EXPECT_EQ(r.speakerName, QString("王经理"));
      continue;
    }
    EXPECT_FALSE(r.speakerId);
    EXPECT_FALSE(r.speakerName);
    EXPECT_FALSE(r.localLabel);
  }

  SessionInfo open;
  open.title = "周会";
  // Only the end of the export is compared, from the line count on. The count of 6 takes in every
  // row, the marker too. 3000 ms is printed as 00:03, each kind gets its own heading, and the
  // marker becomes a rule with a bold title and no time.
  const QString markdown = history::_exportMarkdown(open, rows);
  EXPECT_TRUE(
      markdown.endsWith("- 共 6 句\n\n"
                        "\n## 王经理\n\n[00:03] 我们先看一下预算。\n\n"
                        "\n## 笔记\n\n[00:03] 记得发会议链接\n\n"
                        "\n## 提问\n\n[00:03] 谁负责？\n\n"
                        "\n## AI\n\n[00:03] 王经理负责\n\n"
                        "\n## 截图\n\n[00:03] （截图）预算表\n\n"
                        "---\n\n**第二部分**\n\n"))
      << markdown.toStdString();
}

TEST(TranscriptStoreTest, EditsOfLinesThatLeftTheTranscriptLeaveTheStoreAlone) {
  TempHome home;
  CoreClient core(NativeCoreBinding::open());
  await(core.initApp());
  const qint64 first = await(core.beginSession("上一场"));
  const qint64 second = await(core.beginSession("这一场"));
  FakeClock clock;
  FakePreferences prefs;
  TranscriptController tc(core, clock, prefs, makeAsrEventReaders());
  tc.setSessionId(first);
  tc.beginTask(SpeakerTag::Others);
  tc.beginTask(SpeakerTag::SelfSpeaker);
  tc.handle(sentenceEnd("第一场的第一句话。", 1000, 3000), SpeakerTag::Others);
  clock.advance(Millis(1000));
  tc.handle(sentenceEnd("这一句随后被删掉。", 3000, 5000), SpeakerTag::Others);
  clock.advance(Millis(1000));
  // Said on the microphone, then heard from the far side: the microphone line is retracted.
  tc.handle(sentenceEnd("请大家看一下屏幕上的表格", 5000, 7000), SpeakerTag::SelfSpeaker);
  // Taken while the line is still in the transcript; the far side's copy fed next removes it, and
  // the reference is all that remains.
  const EntryRef retracted = tc.entries().back();
  clock.advance(Millis(1000));
  tc.handle(sentenceEnd("请大家看一下屏幕上的表格", 7000, 9000), SpeakerTag::Others);
  // Two far-side lines and the far side's copy of the third; the microphone line is no longer
  // among them.
  ASSERT_EQ(tc.entries().size(), 3u);
  const EntryRef oldSession = tc.entries()[0];
  const EntryRef deleted = tc.entries()[1];
  tc.removeEntries({deleted});
  ASSERT_TRUE(waitUntil([&] { return tc.storesInFlight() == 0; }));
  // A snapshot taken once the deletes are done, to be compared again after the stale edits.
  const auto firstRows = keyed(await(core.sessionTranscripts(first)));
  ASSERT_EQ(firstRows.size(), 2) << "the retracted and the deleted lines are gone";

  // A new session: its first line takes the number the old session's first line had.
  tc.setSessionId(second);
  // The reset also starts the numbering again. That makes the case a hard one: an edit of the old
  // first line, stored under the current session with its channel and number, would overwrite the
  // new first line. The check on seq below confirms that the numbers really collide.
  tc.reset();
  tc.handle(sentenceEnd("第二场的第一句话。", 1000, 3000), SpeakerTag::Others);
  ASSERT_EQ(tc.entries().size(), 1u);
  ASSERT_EQ(tc.entries()[0]->seq, oldSession->seq);
  ASSERT_TRUE(waitUntil([&] { return tc.storesInFlight() == 0; }));
  const auto secondRows = keyed(await(core.sessionTranscripts(second)));
  ASSERT_EQ(secondRows.size(), 1);

  const int version = tc.labelsVersion();
  ASSERT_FALSE(tc.contains(retracted));
  // The three references stand for the three ways a line leaves: with its session, by deletion and
  // by retraction. Each must be skipped, whether in a group or alone, without a new labels
  // version.
  tc.renameEntries({oldSession, deleted, retracted}, "王经理");
  tc.replaceTurnText({deleted, oldSession, retracted}, "改过的文字");
  tc.replaceTurnText({retracted}, "撤回的那句改了");
  tc.replaceTurnText({oldSession}, "再改一次");
  EXPECT_EQ(tc.labelsVersion(), version);
  EXPECT_EQ(tc.entries()[0]->text, "第二场的第一句话。");
  // Nothing is expected to change, so pending work has to run before the comparison; read too
  // early, the store would look untouched even if a write were on its way.
  FakeClock::settle();
  ASSERT_TRUE(waitUntil([&] { return tc.storesInFlight() == 0; }));
  EXPECT_EQ(keyed(await(core.sessionTranscripts(first))), firstRows);
  EXPECT_EQ(keyed(await(core.sessionTranscripts(second))), secondRows);

  // A turn with a removed line and a live one: only the live one is edited.
  const EntryRef live = tc.entries()[0];
  // The text goes to the first entry still in the transcript, not to the first in the list, which
  // is the deleted one.
  tc.replaceTurnText({deleted, live}, "第二场改过的话");
  EXPECT_EQ(live->text, "第二场改过的话");
  ASSERT_TRUE(waitUntil([&] { return tc.storesInFlight() == 0; }));
  const auto edited = await(core.sessionTranscripts(second));
  // Still one row: the edit is saved under the number the line already had and replaces it, and
  // the deleted line is not written back.
  ASSERT_EQ(edited.size(), 1);
  EXPECT_EQ(edited[0].original, "第二场改过的话");
}

}  // namespace
}  // namespace parlivo::testing
