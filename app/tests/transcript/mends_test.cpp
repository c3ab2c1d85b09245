// Faults the transcript guards against: memories of removed lines, translations that drift to
// the wrong sentence, store writes overtaking each other, usage written under the wrong
// session, generic finals that never reach the store, screen changes the store misses, and
// lines without a time of day.
#include <QJsonDocument>
#include <QJsonObject>

#include "transcript_fixture.h"

namespace parlivo::testing {
namespace {

// Plays finals, removals, session changes and held or failing store calls, then compares the
// entries with the recorded saves and deletes and the written usage records. The groups are
// aliases of one fixture, whose session is 7 until a test sets another. In a save, value 0 is the
// session, 2 the number, 3 the time, 4 the text, 5 the translation and 7 the name. The sentence
// here is long enough that a repeat with one or two characters more still counts as a duplicate.
const std::string kLong = "我们明天下午三点在会议室开会讨论";

// The figures are the task's totals so far, not the increase since the last report.
json usageReport(qint64 seconds, qint64 input = 0, qint64 output = 0) {
  return qwenEvent("result-generated",
                   {{"usage", {{"duration", seconds}, {"input_tokens", input}, {"output_tokens", output}}}});
}

// --- recent finals forget removed lines

using ForgottenLinesTest = TranscriptTest;

// If the removed line were still remembered, the repeat would be taken for a duplicate of
// something no longer on screen and be lost. Its number is not reused: the new line gets 2000.
TEST_F(ForgottenLinesTest, ADeletedLineIsNoLongerADuplicate) {
  final(kSelf, kLong, 1000, 3000);
  tc.removeEntries({entries()[0]});
  advance(5000);
  final(kSelf, kLong, 3000, 5000);  // said again: a line of its own
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0]->seq, 2000);
  EXPECT_EQ(saves().size(), 2);
}

TEST_F(ForgottenLinesTest, AfterResetAFinalIsNotWrittenIntoTheOldSessionsEntry) {
  final(kOthers, kLong, 1000, 3000);
  // Holds on to the old entry, so its text can still be checked after the reset has emptied the
  // list.
  const EntryRef old = entries()[0];
  tc.setSessionId(8);
  tc.reset();
  clearCalls();
  // Two characters more are enough to overwrite a remembered duplicate. Here they must make a new
  // entry, saved under session 8.
  final(kOthers, kLong + "好吧", 3000, 5000);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_NE(entries()[0], old);
  EXPECT_EQ(old->text, QString::fromStdString(kLong));
  ASSERT_EQ(saves().size(), 1);
  EXPECT_EQ(saves()[0][0], 8);
  EXPECT_EQ(q(saves()[0][4]), QString::fromStdString(kLong + "好吧"));
}

TEST_F(ForgottenLinesTest, AfterLoadingHistoryNoLiveLineIsADuplicate) {
  final(kSelf, kLong, 1000, 3000);
  // Even an empty history replaces the list, so the single entry at the end is the line said
  // again.
  tc.loadHistory({});
  final(kSelf, kLong, 3000, 5000);
  EXPECT_EQ(entries().size(), 1u);
}

// --- translations stay with their sentence

using TranslationSlotsTest = TranscriptTest;

TEST_F(TranslationSlotsTest, ADroppedEchoUsesUpItsTranslation) {
  final(kOthers, "我们下午三点开会讨论一下预算", 1000, 4000);
  advance(2000);
  final(kSelf, "我们下午三点开会讨论一下预算吧", 1000, 4000);  // echo: dropped
  final(kSelf, "好的我这边没有问题", 4000, 6000);
  // The dropped sentence is translated too. Its slot absorbs this text, which would otherwise
  // appear under the sentence after it.
  feed(tingwuTranslated({{"the echo's translation", false}}), kSelf);
  EXPECT_TRUE(entries().back()->translation.isEmpty());
  feed(tingwuTranslated({{"Fine, no problem here", false}}), kSelf);
  EXPECT_EQ(entries().back()->translation, "Fine, no problem here");
}

TEST_F(TranslationSlotsTest, AMergedFinalsTranslationGoesToTheEntryItMergedInto) {
  final(kSelf, "今天我们讨论第三季度的预算安排", 1000, 4000);
  final(kSelf, "我们讨论第三季度的预算安排，然后看人员", 4000, 8000);
  advance(30'000);
  final(kSelf, "完全不同的另外一句话", 9000, 11'000);
  ASSERT_EQ(entries().size(), 2u);
  feed(tingwuTranslated({{"first", false}}), kSelf);
  // The merged final queued a slot of its own that leads to the same entry, so the fuller
  // translation replaces the first one and the third sentence keeps waiting for its own.
  feed(tingwuTranslated({{"first and more", false}}), kSelf);
  EXPECT_EQ(entries()[0]->translation, "first and more");
  EXPECT_TRUE(entries()[1]->translation.isEmpty());
  feed(tingwuTranslated({{"another sentence", false}}), kSelf);
  EXPECT_EQ(entries()[1]->translation, "another sentence");
}

TEST_F(TranslationSlotsTest, ASplitFinalsTranslationGoesToItsFirstPiece) {
  feed(tingwuEnd("Hello 你好世界 안녕하세요", 3000, 9000), kOthers);
  advance(30'000);
  final(kOthers, "下一句完全不同的话", 10'000, 12'000);
  ASSERT_EQ(entries().size(), 4u);
  // One translation arrives for the whole sentence although it became three entries, so only the
  // first piece has a slot. With a slot for each piece, the next sentence's translation would go
  // to the second piece.
  feed(tingwuTranslated({{"Hello, hello world, hello", false}, {"the next sentence", false}}), kOthers);
  EXPECT_EQ(entries()[0]->translation, "Hello, hello world, hello");
  EXPECT_TRUE(entries()[1]->translation.isEmpty());
  EXPECT_TRUE(entries()[2]->translation.isEmpty());
  EXPECT_EQ(entries()[3]->translation, "the next sentence");
}

TEST_F(TranslationSlotsTest, ADuplicateFinalsTranslationIsDiscarded) {
  final(kSelf, kLong, 1000, 3000);
  advance(10'000);
  final(kSelf, "另外一件完全不同的事情", 3000, 5000);
  advance(10'000);
  final(kSelf, kLong + "吧", 5000, 7000);  // a duplicate of the first
  // The third slot leads nowhere. Without it the last translation would count as one with no slot
  // and overwrite the newest line's "tr 2".
  feed(tingwuTranslated({{"tr 1", false}, {"tr 2", false}, {"tr of the duplicate", false}}), kSelf);
  ASSERT_EQ(entries().size(), 2u);
  EXPECT_EQ(entries()[0]->translation, "tr 1");
  EXPECT_EQ(entries()[1]->translation, "tr 2");
}

TEST_F(TranslationSlotsTest, WithNoSlotLeftTheNewestSpeechEntryGetsIt) {
  final(kOthers, "会议的第一句话", 1000, 3000);
  feed(tingwuTranslated({{"first", false}}), kOthers);
  // These three entries are newer than the sentence but are not speech, so a translation without a
  // slot passes them over.
  tc.addManualNote("一条笔记");
  tc.addScreenshot("/s/1.png", "截图文字", 3000);
  tc.addAiPending("问题");
  feed(tingwuTranslated({{"late", false}}), kOthers);
  EXPECT_EQ(entries()[0]->translation, "late");
  for (size_t i = 1; i < entries().size(); ++i) EXPECT_TRUE(entries()[i]->translation.isEmpty()) << i;
}

TEST_F(TranslationSlotsTest, ANewTaskOwesNoTranslationsOfTheOldOne) {
  final(kOthers, "旧任务的最后一句", 1000, 3000);
  // Empties the queue of waiting translations. Otherwise the first one of the new task would go to
  // the old task's last sentence.
  tc.beginTask(kOthers);
  final(kOthers, "新任务的第一句话", 1000, 3000);
  feed(tingwuTranslated({{"new task", false}}), kOthers);
  EXPECT_TRUE(entries()[0]->translation.isEmpty());
  EXPECT_EQ(entries()[1]->translation, "new task");
}

TEST_F(TranslationSlotsTest, ATranslationOwedBeforeResetIsDiscarded) {
  final(kOthers, "旧会话的最后一句", 1000, 3000);
  tc.setSessionId(8);
  // The reset removes the entry but its slot stays queued, unlike at a new task. The first
  // translation to arrive is swallowed by it, and the second reaches the new sentence.
  tc.reset();
  final(kOthers, "新会话的第一句话", 3000, 5000);
  feed(tingwuTranslated({{"old session", false}}), kOthers);
  EXPECT_TRUE(entries()[0]->translation.isEmpty());
  feed(tingwuTranslated({{"new session", false}}), kOthers);
  EXPECT_EQ(entries()[0]->translation, "new session");
}

TEST_F(TranslationSlotsTest, ATranslationOfARemovedLineIsDiscarded) {
  final(kSelf, "被删掉的那一句话", 1000, 3000);
  final(kSelf, "留下来的另一句话", 3000, 5000);
  tc.removeEntries({entries()[0]});
  // The removed line's slot stays in the queue and takes this text. Dropping the slot with the
  // line would shift every later translation by one sentence.
  feed(tingwuTranslated({{"removed", false}}), kSelf);
  EXPECT_TRUE(entries()[0]->translation.isEmpty());
  feed(tingwuTranslated({{"kept", false}}), kSelf);
  EXPECT_EQ(entries()[0]->translation, "kept");
}

// --- store writes of one line go out in order

using StoreOrderTest = TranscriptTest;

TEST_F(StoreOrderTest, ADeleteWaitsForTheSaveInFlight) {
  // The save starts but does not finish until it is released. A delete sent meanwhile could be
  // overtaken by it, and the removed line would be back in the store.
  binding->hold(kSave);
  final(kSelf, "马上就会被删掉的话", 1000, 3000);
  tc.removeEntries({entries()[0]});
  EXPECT_EQ(binding->count(kSave), 1);
  EXPECT_EQ(binding->count(kDelete), 0);  // not before the save has finished
  binding->release(kSave);
  FakeClock::settle();
  EXPECT_EQ(binding->callNames(), (QStringList{kSave, kDelete}));
  EXPECT_EQ(tc.storesInFlight(), 0);
}

TEST_F(StoreOrderTest, LaterSavesFollowTheSaveInFlightAndTheLatestWins) {
  binding->hold(kSave);
  final(kSelf, "先存一次再存翻译", 1000, 3000);
  // The translation and the new name both arrive while the first save is running. They share one
  // later save that carries the latest state of the line.
  feed(tingwuTranslated({{"one", false}}), kSelf);
  tc.renameEntries({entries()[0]}, "张三");
  EXPECT_EQ(binding->count(kSave), 1);
  binding->release(kSave);
  FakeClock::settle();
  const auto all = saves();
  ASSERT_EQ(all.size(), 2);  // the two waiting saves became one
  EXPECT_EQ(q(all[1][5]), "one");
  EXPECT_EQ(q(all[1][7]), "张三");
}

TEST_F(StoreOrderTest, AFailedWriteDoesNotStopTheNextOne) {
  // The save that fails must still leave the count of stores in flight, and the translation's save
  // must follow it.
  binding->failOnce(kSave, "database is locked");
  final(kSelf, "第一次存储失败了", 1000, 3000);
  feed(tingwuTranslated({{"retry", false}}), kSelf);
  FakeClock::settle();
  EXPECT_EQ(saves().size(), 2);
  EXPECT_EQ(tc.storesInFlight(), 0);
}

TEST_F(StoreOrderTest, DifferentLinesReachTheStoreInTheOrderWritten) {
  // The store lists a session's lines in the order of their first insertion: a later line must
  // not be inserted before an earlier one.
  binding->hold(kSave);
  final(kSelf, "第一句话在这里啊", 1000, 3000);
  // Keeps the second sentence out of reach of a merge, so that it is an entry with a save of its
  // own.
  advance(30'000);
  final(kSelf, "第二句话在那里呢", 3000, 5000);
  EXPECT_EQ(binding->count(kSave), 1) << "the second line waits for the first";
  binding->release(kSave);
  advance(10);
  ASSERT_EQ(binding->count(kSave), 2);
  const auto saves = binding->argsOf(kSave);
  EXPECT_EQ(saves[0][4], "第一句话在这里啊");
  EXPECT_EQ(saves[1][4], "第二句话在那里呢");
}

// --- usage under the session it belongs to

using UsageSessionTest = TranscriptTest;

TEST_F(UsageSessionTest, ASaveStillPendingAtResetWritesTheOldSessionsRecord) {
  feed(usageReport(50, 400, 60), kSelf);
  advance(1000);
  // The new id is set before the reset, so the pending usage has to be written under the session
  // it was counted for, not under the current one.
  tc.setSessionId(8);
  tc.reset();
  const auto old = QJsonDocument::fromJson(prefs.values.value("usage.7").toString().toUtf8()).object();
  EXPECT_EQ(old["s"].toInteger(), 50);
  EXPECT_EQ(old["in"].toInteger(), 400);
  // The reset writes at once, one second after the report, instead of waiting out the two-second
  // delay.
  EXPECT_EQ(old["w"].toInteger(), 1);
  // Long enough for the old delayed save to fire if the reset had left it pending.
  advance(5000);
  EXPECT_FALSE(prefs.values.contains("usage.8"));  // never zeros under the new session
  EXPECT_EQ(prefs.writes, 1);

  feed(usageReport(5), kSelf);
  advance(2000);
  EXPECT_EQ(QJsonDocument::fromJson(prefs.values.value("usage.8").toString().toUtf8()).object()["s"].toInteger(), 5);
}

TEST_F(UsageSessionTest, ARestoredSessionThatContinuesAddsToItsRecord) {
  // The stored record is the base that later reports add to: 100 + 30 = 130 seconds, 1000 + 50 =
  // 1050 input tokens, 200 + 5 = 205 output tokens, and 300 + 2 = 302 for w.
  prefs.values.insert("usage.7", R"({"s":100,"in":1000,"out":200,"w":300,"ch":1,"suspect":false,"t":1})");
  tc.loadHistory({HistoryRow{kOthers, 1000, 2000, "上次的内容", {}, {}, {}, {}}});
  tc.setSessionId(7);
  feed(usageReport(30, 50, 5), kSelf);
  advance(2000);
  const auto r = QJsonDocument::fromJson(prefs.values.value("usage.7").toString().toUtf8()).object();
  EXPECT_EQ(r["s"].toInteger(), 130);
  EXPECT_EQ(r["in"].toInteger(), 1050);
  EXPECT_EQ(r["out"].toInteger(), 205);
  EXPECT_EQ(r["w"].toInteger(), 302);
  EXPECT_EQ(r["ch"].toInteger(), 1);
  advance(1000);
  // The task's new total of 40 replaces its 30 on top of the stored 100, giving 140. Adding both
  // reports would give 170.
  feed(usageReport(40, 60, 6), kSelf);  // the same task, cumulative: counted once
  advance(2000);
  const auto r2 = QJsonDocument::fromJson(prefs.values.value("usage.7").toString().toUtf8()).object();
  EXPECT_EQ(r2["s"].toInteger(), 140);
}

// --- generic finals reach the store

using GenericFinalsTest = TranscriptTest;

TEST_F(GenericFinalsTest, PlainFinalsAreStoredAtTheSessionTimeTheyArrived) {
  tc.setClockOffset(kSelf, 60'000);
  tc.beginTask(kSelf);
  advance(5000);
  feed(QStringLiteral("  hello from a generic service "), kSelf);
  advance(1500);
  feed(QStringLiteral("hello from a generic service"), kSelf);  // no duplicate test
  ASSERT_EQ(entries().size(), 2u);
  EXPECT_EQ(entries()[0]->endMs, 65'000);
  const auto all = saves();
  ASSERT_EQ(all.size(), 2);
  EXPECT_EQ(all[0],
            json::parse(R"([7,"selfSpeaker",1000000000,65000,"hello from a generic service","",null,null,null])"));
  EXPECT_EQ(all[1][2], 1'000'000'001);
  EXPECT_EQ(all[1][3], 66'500);
}

// --- what the screen changes, the store changes

using StoredChangesTest = TranscriptTest;

// Here the microphone line comes first and the other side's copy 2 s later, so the line is already
// saved when it is taken back. Left in the store, it would return when the session is loaded.
TEST_F(StoredChangesTest, ARetractedEchoLineIsDeletedFromTheStore) {
  final(kSelf, "我们下午三点开会讨论一下预算", 1000, 4000);
  advance(2000);
  final(kOthers, "我们下午三点开会讨论一下预算", 1000, 4000);
  EXPECT_EQ(deletes(), (QList<json>{json::parse(R"([7,"selfSpeaker",1000])")}));
}

TEST_F(StoredChangesTest, AMergedClusterIsStoredWithItsNewLabelAndNoName) {
  tc.diarize(DiarSegment{kOthers, 1000, 3000, "spk-1", QStringLiteral("张三"), 0.8f, false, false});
  final(kOthers, "被合并的那个说话人", 1000, 3000);
  clearCalls();
  tc.applyDiarMerges({DiarMerge{"spk-1", "spk-2"}});
  ASSERT_EQ(saves().size(), 1);
  // The name is written as an empty text, while a line that never had one is saved with null.
  EXPECT_EQ(saves()[0], json::parse(R"([7,"others",1000,3000,"被合并的那个说话人","","spk-2","","spk-2"])"));
  clearCalls();
  tc.applyDiarMerges({DiarMerge{"spk-1", "spk-2"}});  // nothing left to change
  EXPECT_TRUE(saves().isEmpty());
}

// --- every line has a time of day

using LineDatesTest = TranscriptTest;

// Builds a history row with only what the dating tests use; the other fields keep their defaults.
// The time counts in milliseconds from the start of the session.
HistoryRow storedRow(SpeakerTag tag, int index, int timeMs, const char* text) {
  HistoryRow r;
  r.source = tag;
  r.sentenceIndex = index;
  r.timeMs = timeMs;
  r.original = QString::fromUtf8(text);
  return r;
}

TEST_F(LineDatesTest, RestoredLinesAreDatedFromTheirSessionsStart) {
  // The session began an hour ago, so dates taken from the load time instead of the start would be
  // clearly off.
  const qint64 start = clock.nowEpochMs() - 3'600'000;
  tc.loadHistory(
      {storedRow(kOthers, 1000, 65'000, "预算还差二十万。"), storedRow(kOthers, 1'000'000'000, 0, "[笔记] 开场")},
      start);
  EXPECT_EQ(entries()[0]->createdAt, start + 65'000);
  EXPECT_EQ(entries()[1]->createdAt, start);
  tc.loadHistory({storedRow(kOthers, 1000, 65'000, "预算还差二十万。")});
  EXPECT_EQ(entries()[0]->createdAt, 0) << "no start given: no time of day";
}

TEST_F(LineDatesTest, APartialIsDatedWhenItAppears) {
  // 0 stands for no partial on show, and it returns once the partial is cleared.
  EXPECT_EQ(tc.partialStartedAt(kOthers), 0);
  const qint64 first = clock.nowEpochMs();
  feed(tingwuPartial("大家"), kOthers);
  EXPECT_EQ(tc.partialStartedAt(kOthers), first);
  advance(3000);
  feed(tingwuPartial("大家好今天"), kOthers);
  EXPECT_EQ(tc.partialStartedAt(kOthers), first) << "a growing partial keeps its time";
  EXPECT_EQ(tc.partialStartedAt(kSelf), 0);
  advance(2000);
  // The final's stash is the next sentence, dated now.
  feed(tingwuEnd("大家好今天开会", 0, 0, json::array(), "首先"), kOthers);
  EXPECT_EQ(tc.partialStartedAt(kOthers), clock.nowEpochMs());
  tc.clearPartial(kOthers);
  EXPECT_EQ(tc.partialStartedAt(kOthers), 0);
}

TEST_F(LineDatesTest, ARestoredMicrophoneLineIsNeverRetractedAsEcho) {
  // Restored right after the last launch: its time of day is within the echo window.
  tc.loadHistory({storedRow(kSelf, 1000, 1000, "我们下午三点开会讨论一下预算")}, clock.nowEpochMs() - 2000);
  // The restored line is dated now - 2000 + 1000, one second ago, so time and text would both
  // match. It must stay all the same, on screen and in the store.
  final(kOthers, "我们下午三点开会讨论一下预算", 1000, 4000);
  EXPECT_EQ(entries().size(), 2u);
  EXPECT_TRUE(deletes().isEmpty());
}

}  // namespace
}  // namespace parlivo::testing
