// The transcript model: stored lines and their prefixes, history, counters, tasks, the entries
// that are not speech, edits, and the list model's incremental updates.
#include <QSignalSpy>

#include "transcript/transcript_list_model.h"
#include "transcript_fixture.h"

namespace parlivo::testing {
namespace {

// Puts history rows, provider lines and edits into the fixture's controller and checks the outcome
// in three places: the entries, the recorded store calls and the list model's signals. Rows built
// here carry no speaker fields. Tests that count the calls of one edit run clearCalls just before
// it, since saves otherwise returns everything from the start of the test. References to entries
// are copied out before an edit that removes lines, because removal shifts the indexes.
HistoryRow row(SpeakerTag tag, int index, int timeMs, QString original, QString translation = {}) {
  HistoryRow r;
  r.source = tag;
  r.sentenceIndex = index;
  r.timeMs = timeMs;
  r.original = std::move(original);
  r.translation = std::move(translation);
  return r;
}

using ModelTest = TranscriptTest;

// A prefix counts only with the space after it, so "[AI]没有空格" stays plain speech, and a note
// prefix may be followed by a marker prefix. A row holds a single time, which becomes endMs;
// startMs and createdAt are left at 0.
TEST_F(ModelTest, StoredLinesRebuildWithTheirKinds) {
  struct Case {
    QString original;
    QString text;
    std::optional<QString> path;
    std::optional<QString> aiKind;
    bool note, marker;
  } cases[] = {
      {"[截图] /s/1.png\n白板上的字", "白板上的字", "/s/1.png", {}, false, false},
      {"[截图] /s/2.png", "", "/s/2.png", {}, false, false},  // no newline: all of it is the path
      {"[截图] /s/3.png\n", "", "/s/3.png", {}, false, false},
      {"[提问] 预算是多少？", "预算是多少？", {}, "ask", false, false},
      {"[AI] **三百万**", "**三百万**", {}, "answer", false, false},
      {"[分段] 分段 2", "分段 2", {}, {}, false, true},
      {"[笔记] 记得发邮件", "记得发邮件", {}, {}, true, false},
      {"[笔记] [分段] 两者", "两者", {}, {}, true, true},
      {"[AI]没有空格", "[AI]没有空格", {}, {}, false, false},
      {"大家好", "大家好", {}, {}, false, false},
  };
  QList<HistoryRow> rows;
  int index = 1000;
  for (const auto& c : cases) rows << row(kOthers, index++, 500, c.original);
  tc.loadHistory(rows);
  ASSERT_EQ(entries().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& e = *entries()[i];
    const auto& c = cases[i];
    SCOPED_TRACE(c.original.toStdString());
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(e.screenshotPath, c.path);
    EXPECT_EQ(e.aiKind, c.aiKind);
    EXPECT_EQ(e.isNote, c.note);
    EXPECT_EQ(e.isSegmentMarker, c.marker);
    EXPECT_TRUE(e.fromHistory);
    EXPECT_TRUE(e.isFinal);
    EXPECT_EQ(e.endMs, 500);
    EXPECT_EQ(e.startMs, 0);
    EXPECT_EQ(e.createdAt, 0);
  }
}

// The arguments of the recorded saves are turned back into rows and loaded again. Start times are
// not compared, because a row has no place for them.
TEST_F(ModelTest, EveryKindRoundTripsThroughTheStoreAndLoadHistory) {
  final(kOthers, "大家好，我们开始吧", 1000, 3000);
  tc.addManualNote("  记得发邮件 ");
  tc.addSegmentMarker("第二部分");
  tc.addScreenshot("/shots/7/1.png", "", 3000);
  tc.addScreenshot("/shots/7/2.png", "图中文字", 3000);
  auto answer = tc.addAiPending("预算是多少？");
  tc.resolveAiAnswer(answer, "三百万");
  final(kSelf, "好的没问题", 3500, 4200);

  QList<HistoryRow> rows;
  // Only the first six arguments are carried over. The speaker fields can be null, and q throws on
  // anything but a string.
  for (const json& a : saves()) {
    HistoryRow r = row(a[1] == "selfSpeaker" ? kSelf : kOthers, a[2].get<int>(), a[3].get<int>(), q(a[4]), q(a[5]));
    rows << r;
  }
  // Two spoken lines, a note, a marker, two screenshots, a question and its answer make eight, so
  // each was saved exactly once, the answer only after it was resolved.
  ASSERT_EQ(rows.size(), 8);
  // The newline stays even with no recognised text, so the path is still closed off from the text
  // that may follow it.
  EXPECT_EQ(rows[3].original, "[截图] /shots/7/1.png\n");

  // Copies of the entries themselves, not references, since loadHistory replaces the list they are
  // compared with.
  std::vector<TranscriptEntry> before;
  for (const auto& e : entries()) before.push_back(*e);
  tc.loadHistory(rows);
  ASSERT_EQ(entries().size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    const auto& e = *entries()[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(e.text, before[i].text);
    EXPECT_EQ(e.speaker, before[i].speaker);
    EXPECT_EQ(e.seq, before[i].seq);
    EXPECT_EQ(e.endMs, before[i].endMs);
    EXPECT_EQ(e.screenshotPath, before[i].screenshotPath);
    EXPECT_EQ(e.aiKind, before[i].aiKind);
    EXPECT_EQ(e.isNote, before[i].isNote);
    EXPECT_EQ(e.isSegmentMarker, before[i].isSegmentMarker);
  }
}

TEST_F(ModelTest, CountersAfterLoadingHistory) {
  // The highest stored index counts over both channels and wherever it stands in the list: here
  // 7000, in the middle row. Special entries go on from 7000 + 1, live speech on either channel
  // from 7000 + 1,000,000.
  tc.loadHistory({row(kSelf, 3000, 10, "a"), row(kOthers, 7000, 20, "b"), row(kOthers, 5000, 30, "c")});
  EXPECT_EQ(tc.nextSpecialSeq(kSelf), 7001);
  EXPECT_EQ(tc.nextSeq(kSelf), 1'007'000);
  EXPECT_EQ(tc.nextSeq(kOthers), 1'007'000);
  tc.addManualNote("note");
  EXPECT_EQ(entries().back()->seq, 7001);
  final(kSelf, "第一句话");
  // The note that took 7001 in between did not move the number reserved for speech.
  EXPECT_EQ(entries().back()->seq, 1'007'000);

  tc.loadHistory({});
  EXPECT_TRUE(entries().empty());
  // With no rows the highest index is 0, which gives 1 and 1,000,000, and nothing of the previous
  // history remains.
  EXPECT_EQ(tc.nextSpecialSeq(kOthers), 1);
  EXPECT_EQ(tc.nextSeq(kOthers), 1'000'000);
}

TEST_F(ModelTest, BeginTaskTurnsAPartialOfTwoOrMoreCharactersIntoAFinal) {
  feed(tingwuPartial("好"), kSelf);
  tc.beginTask(kSelf);
  EXPECT_TRUE(entries().empty());  // one character: dropped
  EXPECT_TRUE(tc.partials(kSelf).isEmpty());

  feed(tingwuEnd("第一句话说完了", 100, 2500), kSelf);
  feed(tingwuPartial("好的"), kSelf);
  // The offset becomes the channel's last end once the task begins. The kept partial must be
  // finished before that, or it would end at 90,000 instead of 2,500.
  tc.setClockOffset(kSelf, 90'000);
  const int before = notifications;
  tc.beginTask(kSelf);
  EXPECT_EQ(notifications, before);  // no notification of its own
  ASSERT_EQ(entries().size(), 2u);
  const auto& e = *entries().back();
  EXPECT_EQ(e.text, "好的");
  EXPECT_TRUE(e.isFinal);
  // The sentence before it has 1000; the single character dropped earlier used up no number.
  EXPECT_EQ(e.seq, 2000);
  EXPECT_EQ(e.endMs, 2500);  // the channel's last end before the task
  EXPECT_EQ(e.startMs, 0);
  EXPECT_FALSE(e.speakerId.has_value());
  EXPECT_EQ(tc.lastEnd(kSelf), 90'000);
  EXPECT_EQ(saves().size(), 2);
}

TEST_F(ModelTest, BeginTaskClearsAStatusThatTheOtherChannelSet) {
  feed(QStringLiteral("[stream] reconnecting… (websocket connect)"), kOthers);
  ASSERT_EQ(tc.status(), QStringLiteral("[stream] reconnecting… (websocket connect)"));
  tc.beginTask(kSelf);
  // There is one status for both channels, so a new task on either of them clears it together with
  // its tag.
  EXPECT_FALSE(tc.status().has_value());
  EXPECT_FALSE(tc.statusTag().has_value());
}

TEST_F(ModelTest, WithoutASessionNothingIsStoredButTheTranscriptFills) {
  tc.setSessionId(std::nullopt);
  final(kOthers, "没有会话也显示", 0, 1000);
  tc.addManualNote("笔记");
  tc.addScreenshot("/a.png", "", 0);
  EXPECT_EQ(entries().size(), 3u);
  EXPECT_TRUE(saves().isEmpty());
}

TEST_F(ModelTest, SpecialEntriesTakeTheLastEndAndTheOthersSpecialNumbers) {
  tc.addManualNote("first");
  EXPECT_EQ(entries().back()->endMs, 0);
  // In a transcript without history, special numbers start at a billion, far above the speech
  // numbers that start at 1000.
  EXPECT_EQ(entries().back()->seq, 1'000'000'000);
  final(kSelf, "我这边说完了", 60'000, 61'500);
  tc.addManualNote("after");
  const auto& note = *entries().back();
  EXPECT_EQ(note.speaker, kOthers);
  // The end comes from the microphone line although the note itself is filed under the others: the
  // last end is shared by both channels here.
  EXPECT_EQ(note.endMs, 61'500);
  EXPECT_EQ(note.seq, 1'000'000'001);
  const json a = saves().back();
  EXPECT_EQ(a, json::parse(R"([7,"others",1000000001,61500,"[笔记] after","",null,null,null])"));
}

TEST_F(ModelTest, AiQuestionAndAnswer) {
  // A question of blanks adds no question entry, only the pending answer.
  auto answer = tc.addAiPending("   ");
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0], answer);
  EXPECT_EQ(answer->aiKind, QStringLiteral("answer"));
  EXPECT_EQ(answer->text, "正在思考…");
  EXPECT_TRUE(answer->pending);
  EXPECT_TRUE(saves().isEmpty());  // a pending answer is not stored yet

  tc.resolveAiAnswer(answer, "答案");
  EXPECT_FALSE(answer->pending);
  ASSERT_EQ(saves().size(), 1);
  EXPECT_EQ(q(saves()[0][4]), "[AI] 答案");

  // An answer may arrive after its entry was removed or the transcript reset. It must then change
  // neither the entry nor the store. The questions themselves are saved, so the check looks for
  // the late texts instead of counting calls.
  auto gone = tc.addAiPending("问题");
  tc.removeEntries({gone});
  tc.resolveAiAnswer(gone, "太晚了");
  auto afterReset = tc.addAiPending("问题二");
  tc.reset();
  tc.resolveAiAnswer(afterReset, "也太晚了");
  for (const json& a : saves()) EXPECT_NE(q(a[4]), "[AI] 太晚了");
  for (const json& a : saves()) EXPECT_NE(q(a[4]), "[AI] 也太晚了");
  EXPECT_EQ(gone->text, "正在思考…");
}

TEST_F(ModelTest, ReplaceTurnTextKeepsTheFirstEntryAndDeletesTheOthers) {
  final(kOthers, "第一段内容在这里", 1000, 2000);
  final(kOthers, "第二段完全不同的话", 2000, 3000);
  final(kOthers, "第三段又是别的东西", 3000, 4000);
  // Set directly on the entry, to show that the edit keeps the first line's translation.
  entries()[0]->translation = "first";
  const QList<EntryRef> turn{entries()[0], entries()[1], entries()[2]};
  clearCalls();
  tc.replaceTurnText(turn, "  改过的整段  ");
  ASSERT_EQ(entries().size(), 1u);
  const auto& e = *entries()[0];
  EXPECT_EQ(e.text, "改过的整段");
  EXPECT_EQ(e.seq, 1000);
  EXPECT_EQ(e.startMs, 1000);
  // The merged line keeps the first line's own times, 1000 to 2000; it is not stretched to 4000,
  // where the turn ended.
  EXPECT_EQ(e.endMs, 2000);
  EXPECT_EQ(e.translation, "first");
  EXPECT_EQ(deletes(), (QList<json>{json::parse(R"([7,"others",2000])"), json::parse(R"([7,"others",3000])")}));
  ASSERT_EQ(saves().size(), 1);
  EXPECT_EQ(q(saves()[0][4]), "改过的整段");
}

TEST_F(ModelTest, RenameEntriesOnlyCountsRealChanges) {
  final(kOthers, "第一段内容在这里", 1000, 2000);
  final(kOthers, "第二段完全不同的话", 2000, 3000);
  const QList<EntryRef> both{entries()[0], entries()[1]};
  tc.renameEntries(both, " 王经理 ");
  // One rename of two entries raises the version once, not once per entry.
  EXPECT_EQ(tc.labelsVersion(), 1);
  EXPECT_EQ(entries()[1]->speakerName, QStringLiteral("王经理"));
  clearCalls();
  const int before = notifications;
  // After trimming, the name equals the one already set, so there is no new version, no
  // notification and no save. A blank name further down is ignored as well.
  tc.renameEntries(both, "王经理");
  EXPECT_EQ(tc.labelsVersion(), 1);
  EXPECT_EQ(notifications, before);
  EXPECT_TRUE(saves().isEmpty());
  tc.renameEntries(both, "   ");
  EXPECT_EQ(tc.labelsVersion(), 1);
}

TEST_F(ModelTest, StoredLineCarriesEveryField) {
  DiarSegment seg;
  seg.tag = kOthers;
  seg.startMs = 900;
  seg.endMs = 2600;
  seg.speakerId = "roster:王经理";
  seg.speakerName = QStringLiteral("王经理");
  // The segment comes before the line it belongs to. It is remembered, and since 900 to 2600
  // covers 1000 to 2500, the final takes its speaker on arrival.
  tc.diarize(seg);
  final(kOthers, "预算已经批下来了", 1000, 2500);
  const json a = saves().back();
  EXPECT_EQ(a, json::parse(R"([7,"others",1000,2500,"预算已经批下来了","","roster:王经理","王经理","roster:王经理"])"));
}

TEST_F(ModelTest, ListModelGetsRowUpdatesNotResetsForFinals) {
  TranscriptListModel* model = tc.model();
  // The spies have to be attached before the first final, or its insertion would go uncounted.
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
  QSignalSpy changedRows(model, &QAbstractItemModel::dataChanged);
  QSignalSpy resets(model, &QAbstractItemModel::modelReset);
  QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
  final(kOthers, "第一段内容在这里", 1000, 2000);
  final(kOthers, "第二段完全不同的话", 2000, 3000);
  EXPECT_EQ(inserted.count(), 2);
  EXPECT_EQ(model->rowCount(), 2);
  EXPECT_EQ(model->data(model->index(1), TranscriptListModel::TextRole).toString(), "第二段完全不同的话");
  EXPECT_EQ(model->data(model->index(1), TranscriptListModel::SpeakerRole).toString(), "others");

  changedRows.clear();
  feed(tingwuTranslated({{"first", false}}), kOthers);
  ASSERT_EQ(changedRows.count(), 1);
  // The first argument of dataChanged is the top left index. The translation lands on row 0, the
  // older of two lines without one.
  EXPECT_EQ(changedRows[0][0].value<QModelIndex>().row(), 0);
  EXPECT_EQ(model->data(model->index(0), TranscriptListModel::TranslationRole).toString(), "first");

  tc.removeEntries({entries()[0]});
  EXPECT_EQ(removed.count(), 1);
  // Up to here each change was reported by row; only the reset that follows may make a view drop
  // everything.
  EXPECT_EQ(resets.count(), 0);
  tc.reset();
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(ModelTest, HasContentAndClearPartial) {
  EXPECT_FALSE(tc.hasContent());
  feed(tingwuTranslated({{"partial tr", true}}), kOthers);
  EXPECT_TRUE(tc.hasContent());  // a translation alone counts
  int before = notifications;
  tc.clearPartial(kOthers);
  EXPECT_EQ(notifications, before + 1);
  EXPECT_FALSE(tc.hasContent());
  before = notifications;
  tc.clearPartial(kOthers);
  EXPECT_EQ(notifications, before);  // nothing to clear: no notification
}

}  // namespace
}  // namespace parlivo::testing
