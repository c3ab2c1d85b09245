// The intake of recognition lines: status lines, plain lines, Tingwu partials, translations and
// failures, and Qwen events with their usage.
#include "parlivo/log.h"
#include "transcript_parts.h"

namespace parlivo::testing {
namespace {

using IntakeTest = TranscriptTest;
using IntakePartsTest = TranscriptPartsTest;

// Feeds raw lines into a channel and checks whether they become a status, a partial, an entry, a
// translation or usage. The form of a line decides first: blank ones are ignored, a leading
// bracket makes a status, a JSON object is read by its event, and other text is a final. Partials,
// labels and sequence counters belong to a channel, while the one status is shared and may
// remember which channel set it. The tests compare the notification count before and after a line
// to see whether listeners were told. The last test runs the intake on plain live lines and an
// entry list.
TEST_F(IntakeTest, StatusLinesAndWhoClearsThem) {
  feed(QStringLiteral("   "), kSelf);
  EXPECT_EQ(notifications, 0);
  EXPECT_TRUE(entries().empty());

  feed(QStringLiteral("  [stream] session ended, resuming…  "), kSelf);
  EXPECT_EQ(tc.status(), QStringLiteral("[stream] session ended, resuming…"));
  EXPECT_EQ(tc.statusTag(), kSelf);
  EXPECT_EQ(notifications, 1);

  feed(tingwuPartial("对方在说"), kOthers);  // another channel's JSON line: the status stays
  EXPECT_TRUE(tc.status().has_value());
  // This channel set the status, so its own JSON line removes it together with the tag.
  feed(tingwuPartial("我在说"), kSelf);
  EXPECT_FALSE(tc.status().has_value());
  EXPECT_FALSE(tc.statusTag().has_value());
}

TEST_F(IntakeTest, LinesThatAreNotJsonObjectsArePlainFinals) {
  // 42 and the quoted word are valid JSON but not objects, so they are kept exactly as written,
  // quotes included.
  for (const char* line : {"hello there", "[1, 2]", "42", "\"quoted\""}) {
    SCOPED_TRACE(line);
    feed(QString::fromUtf8(line), kSelf);
  }
  // "[1, 2]" begins with "[": a status line.
  ASSERT_EQ(entries().size(), 3u);
  EXPECT_EQ(tc.status(), QStringLiteral("[1, 2]"));
  EXPECT_EQ(entries()[0]->text, "hello there");
  EXPECT_EQ(entries()[1]->text, "42");
  EXPECT_EQ(entries()[2]->text, "\"quoted\"");
  for (size_t i = 0; i < entries().size(); ++i) {
    // Plain finals count up in ones from 1,000,000,000, far above the numbers of recognised
    // sentences, which start at 1000. The status line took no number, so the three entries are
    // consecutive.
    EXPECT_EQ(entries()[i]->seq, 1'000'000'000 + qint64(i));
    EXPECT_TRUE(entries()[i]->isFinal);
    EXPECT_EQ(entries()[i]->speaker, kSelf);
    EXPECT_FALSE(entries()[i]->speakerId.has_value());
  }
  EXPECT_EQ(tc.nextSpecialSeq(kOthers), 1'000'000'000);  // the channel's own counter
}

TEST_F(IntakeTest, TingwuPartialRules) {
  struct Case {
    const char* shown;
    const char* result;
    const char* after;
  } cases[] = {
      {"今天天气", "今天", "今天天气"},      // two shorter and contained: kept
      {"今天天气", "今天天", "今天天"},      // one shorter: replaced
      {"今天天气", "明日", "明日"},          // not contained: replaced
      {"今天，天气", "今天", "今天，天气"},  // contained once normalised
      {"今天天气", "，，", "，，"},          // normalises to nothing: replaced
      {"", "开始", "开始"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    // Removes the text the last case left, which would otherwise be what the next partial is
    // compared with.
    tc.clearPartial(kOthers);
    if (*c.shown) feed(tingwuPartial(c.shown), kOthers);
    const int before = notifications;
    feed(tingwuPartial(c.result), kOthers);
    EXPECT_EQ(tc.partials(kOthers), QString::fromUtf8(c.after));
    // A partial notifies even when the shown text is kept.
    EXPECT_EQ(notifications, before + 1);
  }
}

TEST_F(IntakeTest, PartialLabelFromTheNewestSegmentElseTheProvider) {
  json line = tingwuPartial("有人在说话");
  // The provider's speaker number becomes a text label, used only while the channel has no segment
  // of its own.
  line["payload"]["speaker_id"] = 3;
  feed(line, kOthers);
  EXPECT_EQ(tc.partialLabels(kOthers), QStringLiteral("3"));

  DiarSegment a{kOthers, 0, 1000, "spk-1", {}, 0.8f, false, false};
  DiarSegment b{kOthers, 1000, 2000, "spk-2", {}, 0.8f, false, false};
  // This segment is the newest of all but belongs to the microphone, so it must not label the
  // other side's partial.
  DiarSegment mine{kSelf, 2000, 3000, "spk-9", {}, 0.8f, false, false};
  tc.diarize(a);
  tc.diarize(b);
  tc.diarize(mine);
  feed(line, kOthers);  // the same text again: kept, the label still moves
  EXPECT_EQ(tc.partialLabels(kOthers), QStringLiteral("spk-2"));

  feed(tingwuPartial("我说"), kSelf);
  EXPECT_EQ(tc.partialLabels(kSelf), QStringLiteral("spk-9"));
  // A new task forgets the channel's segments. The line carries no provider speaker either, so no
  // label is left.
  tc.beginTask(kSelf);
  feed(tingwuPartial("我说"), kSelf);
  EXPECT_FALSE(tc.partialLabels(kSelf).has_value());
}

TEST_F(IntakeTest, MicrophonePartialThatRepeatsTheOtherSideIsCleared) {
  final(kOthers, "我们下午三点开会讨论一下预算", 1000, 4000);
  // Set beforehand to show that clearing an echo empties the text and the label but leaves the
  // partial translation alone.
  feed(tingwuTranslated({{"partial translation", true}}), kSelf);
  feed(tingwuPartial("我"), kSelf);
  // At 9 s the repeat still counts as an echo; after 2 s more, at 11 s, the same words are shown.
  advance(9000);
  feed(tingwuPartial("我们下午三点开会讨论一下预算"), kSelf);
  EXPECT_TRUE(tc.partials(kSelf).isEmpty());
  EXPECT_FALSE(tc.partialLabels(kSelf).has_value());
  EXPECT_EQ(tc.partialTranslations(kSelf), "partial translation");

  advance(2000);  // now more than 10 s after the other side said it
  feed(tingwuPartial("我们下午三点开会讨论一下预算"), kSelf);
  EXPECT_EQ(tc.partials(kSelf), "我们下午三点开会讨论一下预算");
}

TEST_F(IntakeTest, FinalTranslationsGoToQueuedFinalsThenToTheNewestSpeech) {
  final(kSelf, "第一句已经翻译了", 0, 1000);
  // Uses up the first final's slot, so only the second is still waiting when the batch below
  // arrives.
  feed(tingwuTranslated({{"first", false}}), kSelf);
  final(kSelf, "第二句等待翻译中", 1000, 2000);
  feed(QStringLiteral("plain words from nowhere"), kSelf);
  clearCalls();
  // The empty translation is skipped without using a slot, or the second sentence would miss its
  // own. The next fills that slot, and the one after lands on the plain line, the newest speech
  // entry. The partial one goes to the live line and is not saved, hence two saves.
  feed(tingwuTranslated({{"", false}, {"second", false}, {"extra", false}, {"partial", true}}), kSelf);
  ASSERT_EQ(entries().size(), 3u);
  EXPECT_EQ(entries()[0]->translation, "first");
  EXPECT_EQ(entries()[1]->translation, "second");
  EXPECT_EQ(entries()[2]->translation, "extra");
  EXPECT_EQ(tc.partialTranslations(kSelf), "partial");
  ASSERT_EQ(saves().size(), 2);
  EXPECT_EQ(q(saves()[0][5]), "second");

  // A channel without entries skips its translations.
  feed(tingwuTranslated({{"nobody", false}}), kOthers);
  EXPECT_EQ(entries().size(), 3u);
}

TEST_F(IntakeTest, TingwuStartAndCompletionLeaveTheStatusTag) {
  feed(json{{"header", {{"name", "TranscriptionStarted"}}}}, kOthers);
  EXPECT_EQ(tc.status(), QStringLiteral("tingwu: started"));
  // The started event sets a status without naming a channel, unlike a failure, which sets the
  // tag.
  EXPECT_FALSE(tc.statusTag().has_value());
  feed(json{{"header", {{"name", "TranscriptionCompleted"}}}}, kOthers);
  EXPECT_EQ(tc.status(), QStringLiteral("tingwu: completed"));
  const int before = notifications;
  feed(json{{"header", {{"name", "SomethingNew"}}}, {"payload", {{"x", 1}}}}, kOthers);
  EXPECT_EQ(notifications, before + 1);  // unknown events still notify
  // A header that is text and a payload that is a number are tolerated: the line is handled like
  // an unknown event.
  feed(json{{"header", "not an object"}, {"payload", 5}}, kOthers);
  EXPECT_EQ(notifications, before + 2);
}

// A message in the payload wins over the header's status_text; with neither, the status number
// stands in. A code, given as text or as a number, follows in parentheses. The keys come in
// several spellings, and a message is trimmed first, so one made of blanks counts as none and the
// text becomes "status 40000001".
TEST_F(IntakeTest, TaskFailedText) {
  struct Case {
    json header, payload;
    const char* text;
  } cases[] = {
      {json::object(),
       {{"error_message", "quota exceeded"}, {"error_code", "40000005"}},
       "task failed: quota exceeded (40000005)"},
      {json::object(), {{"Code", 41}}, "task failed: (41)"},
      {json::object(), json::object(), "task failed"},
      {{{"status_text", "Gateway:TIMEOUT"}}, json::object(), "task failed: Gateway:TIMEOUT"},
      {{{"status_text", "Gateway:TIMEOUT"}}, {{"Message", "  bad audio  "}}, "task failed: bad audio"},
      {{{"status", 40000001}}, json::object(), "task failed: status 40000001"},
      {{{"status", 40000001}}, {{"message", "   "}}, "task failed: status 40000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    json header = c.header;
    // The event name is the same for every case, so the table lists only what differs.
    header["name"] = "TaskFailed";
    feed(json{{"header", header}, {"payload", c.payload}}, kOthers);
    EXPECT_EQ(tc.status(), QString::fromUtf8(c.text));
    EXPECT_EQ(tc.statusTag(), kOthers);
  }
}

TEST_F(IntakeTest, TheFinalsLogLineHoldsTheResultAsTheLineSpelledIt) {
  LogCapture log;
  // Escapes, a line break (written as a space on standard error), a pair of surrogates.
  const QString result = QString::fromUtf8("他说\"好\"\\然后\n再见 😀");
  feed(tingwuEnd(result.toStdString(), 100, 900), kOthers);
  ASSERT_EQ(entries().size(), 1u);
  // The captured line holds the quotes, the backslash and the line break as they are in the text,
  // not escaped a second time.
  EXPECT_EQ(log.lines().value(0), "[final:Others] result=\"" + result + "\" stash=\"\"");
  // A blank result shows the partial it stands for.
  log.clear();
  feed(tingwuPartial("后来的一句"), kOthers);
  feed(tingwuEnd(" ", 1000, 1900), kOthers);
  EXPECT_EQ(log.lines().value(0), "[final:Others] result=\"后来的一句\" stash=\"\"");
  // A result of 100,000 characters is quoted by its first ones.
  log.clear();
  feed(tingwuEnd(QString(100'000, u'长').toStdString(), 2000, 2900), kOthers);
  // The cut is marked by an ellipsis inside the closing quote, so a shortened result can be told
  // from a whole one.
  EXPECT_EQ(log.lines().value(0), "[final:Others] result=\"" + QString(kLoggedTextChars, u'长') + "…\" stash=\"\"");
}

TEST_F(IntakeTest, QwenSequenceWithPartialsFinalAndUsage) {
  LogCapture log;
  feed(qwenEvent("task-started"), kSelf);
  EXPECT_EQ(tc.status(), QStringLiteral("qwen: started"));
  EXPECT_EQ(tc.statusTag(), kSelf);
  EXPECT_TRUE(log.contains("[qwen] task-started "));

  // The end time of 0 keeps this sentence a partial; the one below with an end of 2300 becomes an
  // entry.
  feed(qwenSentence("今天", 100, 0), kSelf);  // clears the status: a JSON line of the channel
  EXPECT_FALSE(tc.status().has_value());
  EXPECT_EQ(tc.partials(kSelf), "今天");
  feed(qwenSentence("今天我们", 100, 0), kSelf);
  EXPECT_EQ(tc.partials(kSelf), "今天我们");
  int before = notifications;
  feed(qwenSentence("今天", 100, 0), kSelf);  // shorter: ignored
  EXPECT_EQ(tc.partials(kSelf), "今天我们");
  // Unlike a shorter Tingwu partial, an ignored one here does not notify.
  EXPECT_EQ(notifications, before);

  // The third item is a string and must be skipped without losing the words around it. The first
  // start, 120, and the last end, 2250, then replace the sentence's own 100 and 2300.
  const json words = json::parse(R"([{"text":"今天","begin_time":120,"end_time":600,"punctuation":""},
      {"text":"我们","begin_time":600,"end_time":1100},"not a word",
      {"text":"讨论预算","begin_time":1200,"end_time":2250}])");
  const json usage = {{"duration", 3.9}, {"input_tokens", 40}, {"output_tokens", 12}};
  clock.advance(Millis(500));
  const qint64 firstReportAt = clock.nowEpochMs();
  feed(qwenSentence("今天我们讨论预算。", 100, 2300, words, usage), kSelf);
  ASSERT_EQ(entries().size(), 1u);
  const auto& e = *entries()[0];
  EXPECT_EQ(e.text, "今天我们讨论预算。");
  EXPECT_EQ(e.seq, 1000);
  EXPECT_EQ(e.startMs, 120);  // words keep their own times
  EXPECT_EQ(e.endMs, 2250);
  EXPECT_TRUE(e.isFinal);
  EXPECT_TRUE(tc.partials(kSelf).isEmpty());
  // A duration of 3.9 is cut to 3, not rounded.
  EXPECT_EQ(tc.usageSeconds(), 3);
  EXPECT_EQ(tc.usageInputTokens(), 40);
  ASSERT_EQ(saves().size(), 1);
  // The fourth value is the sentence's end, 2250, not its start.
  EXPECT_EQ(saves()[0], json::parse(R"([7,"selfSpeaker",1000,2250,"今天我们讨论预算。","",null,null,null])"));

  // Usage is a running total of the task: 4, 52 and 15 replace the earlier figures and are not
  // added to them.
  feed(qwenEvent("task-finished", {{"usage", {{"duration", 4}, {"input_tokens", 52}, {"output_tokens", 15}}}}), kSelf);
  EXPECT_EQ(tc.status(), QStringLiteral("qwen: finished"));
  EXPECT_TRUE(log.contains("[qwen] task-finished "));
  EXPECT_TRUE(prefs.values.isEmpty());
  // Nothing is written up to the last millisecond of the two-second delay. Both reports then go
  // out in a single write.
  clock.advance(Millis(1999));
  EXPECT_TRUE(prefs.values.isEmpty());
  clock.advance(Millis(1));
  const qint64 savedAt = clock.nowEpochMs();
  // w holds the whole seconds from the first report to the write, here 2000 / 1000 = 2.
  const QString expected = QStringLiteral(R"({"s":4,"in":52,"out":15,"w":%1,"ch":1,"suspect":false,"t":%2})")
                               .arg((savedAt - firstReportAt) / 1000)
                               .arg(savedAt);
  EXPECT_EQ(prefs.values.value("usage.7").toString(), expected);
  EXPECT_EQ(prefs.writes, 1);
}

TEST_F(IntakeTest, QwenFailuresAndUsageWithoutText) {
  feed(qwenEvent("task-failed"), kOthers);
  EXPECT_EQ(tc.status(), QStringLiteral("qwen: failed"));
  json failed = qwenEvent("task-failed");
  failed["header"]["error_message"] = "Access denied.";
  feed(failed, kOthers);
  EXPECT_EQ(tc.status(), QStringLiteral("qwen: Access denied."));
  EXPECT_EQ(tc.statusTag(), kOthers);

  const int before = notifications;
  feed(qwenSentence("   ", 0, 0, json::array(), {{"duration", 7}}), kOthers);
  EXPECT_EQ(tc.usageSeconds(), 7);       // recorded although the sentence has no text
  EXPECT_EQ(notifications, before + 1);  // the usage change only
  EXPECT_TRUE(entries().empty());

  // Neither an output without a sentence nor an unknown Qwen event notifies, whereas unknown
  // Tingwu events do.
  feed(qwenEvent("result-generated", {{"output", {{"no_sentence", 1}}}}), kOthers);
  feed(qwenEvent("heartbeat"), kOthers);
  EXPECT_EQ(notifications, before + 1);
}

TEST_F(IntakeTest, QwenFinalWithoutWordsUsesItsBeginAndEnd) {
  feed(qwenSentence("没有逐字时间的一句话", 1500, 4200), kOthers);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0]->startMs, 1500);
  EXPECT_EQ(entries()[0]->endMs, 4200);
}

TEST_F(IntakePartsTest, OnItsOwnPartialsStayInTheLiveLinesAndFinalsBecomeEntries) {
  feed("  [stream] session ended, resuming…  ", kSelf);
  EXPECT_EQ(lines.status, QStringLiteral("[stream] session ended, resuming…"));
  EXPECT_EQ(lines.statusTag, kSelf);
  EXPECT_EQ(entries.notifications, 1);

  feed(tingwuPartial("我在说"), kSelf);
  EXPECT_EQ(lines[kSelf].partial, "我在说");
  EXPECT_FALSE(lines.status.has_value());
  EXPECT_TRUE(entries.list.empty());
  EXPECT_EQ(entries.notifications, 2);

  feed(tingwuEnd("我在说一句完整的话", 0, 1000), kSelf);
  ASSERT_EQ(entries.list.size(), 1u);
  EXPECT_EQ(entries.list[0]->text, "我在说一句完整的话");
  EXPECT_TRUE(lines[kSelf].partial.isEmpty());
  EXPECT_EQ(entries.stored.size(), 1u);
  // One notification for each line fed so far: the status, the partial and the final.
  EXPECT_EQ(entries.notifications, 3);

  feed(tingwuTranslated({{"I am saying a whole sentence", false}}), kSelf);
  EXPECT_EQ(entries.list[0]->translation, "I am saying a whole sentence");
  // The translation saves the same entry again, so the list now holds two pointers to it.
  EXPECT_EQ(entries.stored.size(), 2u);
}

}  // namespace
}  // namespace parlivo::testing
