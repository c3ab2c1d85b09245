// The final-sentence pipeline: text choice, the drop of a microphone echo, numbers, times, the
// merge with the previous final, the overlap trim, the script split and the duplicate test.
#include "parlivo/log.h"
#include "transcript_parts.h"

namespace parlivo::testing {
namespace {

using PipelineTest = TranscriptTest;
using PipelinePartsTest = TranscriptPartsTest;

// Feeds finished sentences into the two channels and checks the entries, numbers, saves and live
// partials that come out. The tests on the full fixture go through the transcript and its store
// binding; the last one drives the pipeline object alone against a plain entry list. The clock
// moves only by hand, because merging, the duplicate test and echo detection all ask how long ago
// an earlier final came. A test that needs similar finals kept apart therefore advances past those
// windows first.
TEST_F(PipelineTest, TextChoiceBetweenResultAndShownPartial) {
  struct Case {
    const char* partial;
    const char* result;
    const char* text;
  } cases[] = {
      {"那我们就这样定了", "", "那我们就这样定了"},  // blank result: the partial
      {"那我们就这样定了", "   ", "那我们就这样定了"},
      {"那我们就这样定了", "就这样定了", "那我们就这样定了"},    // shrunk and contained: the partial
      {"那我们就这样定了", "那我们就这样定", "那我们就这样定"},  // one shorter: the result
      {"那我们就这样定了", "完全是别的话", "完全是别的话"},
      {"", " 原样保留 ", " 原样保留 "},  // the result untrimmed
  };
  // Each case takes the next two seconds of the recording, 0 to 1000, then 2000 to 3000 and so on,
  // so that no sentence begins before the last one ended.
  qint64 t = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    advance(30'000);  // past the merge and duplicate windows
    if (*c.partial) feed(tingwuPartial(c.partial), kSelf);
    feed(tingwuEnd(c.result, t, t + 1000), kSelf);
    t += 2000;
    EXPECT_EQ(entries().back()->text, QString::fromUtf8(c.text));
  }
}

TEST_F(PipelineTest, NumbersStepByAThousandAndDroppedFinalsUseThemUp) {
  final(kSelf, "第一句话在这里说", 0, 1000);
  final(kSelf, "第一句话在这里说", 1000, 2000);  // a repeat: dropped, its number used up
  advance(30'000);
  final(kSelf, "完全不同的第二句", 2000, 3000);
  // The first final takes 1000, the dropped repeat 2000 and the last one 3000, which leaves 4000
  // as the next number. The other channel counts on its own and still stands at 1000.
  ASSERT_EQ(entries().size(), 2u);
  EXPECT_EQ(entries()[0]->seq, 1000);
  EXPECT_EQ(entries()[1]->seq, 3000);
  EXPECT_EQ(tc.nextSeq(kSelf), 4000);
  EXPECT_EQ(tc.nextSeq(kOthers), 1000);
}

// The cases share one channel and run in order, each starting from the last end the one before it
// left; moving one can change what the next expects. The third leaves 4000, which lifts the
// fourth's start from 3000 to 4000.
TEST_F(PipelineTest, TimesComeFromWordsElseFromTheSentenceAndNeverRunBackwards) {
  struct Case {
    const char* name;
    json words;
    // What the sentence itself carries, and the channel's offset; 0 means that no offset is set.
    qint64 begin, time, offset;
    // Expected session times, with the offset already added: 100 + 60,000 = 60,100 in the last
    // case.
    qint64 start, end;
  } cases[] = {
      {"names that begin like a word's own are other names",
       json::parse(R"([{"text":"a","startTime":200,"endTime":500,"startTimes":1,"endTimes":1,"texts":""},)"
                   R"({"text":"b","startTime":500,"endTime":900,"endTime2":9999}])"),
       100, 1000, 0, 200, 900},
      {"words",
       json::parse(R"([{"text":"a","startTime":1200,"endTime":1500},{"text":"b","startTime":1500,"endTime":2100}])"),
       1000, 2200, 0, 1200, 2100},
      {"empty-texted and non-increasing words are ignored",
       json::parse(R"([{"text":"","startTime":3000,"endTime":3500},{"text":"b","startTime":3600,"endTime":3600}])"),
       3100, 4000, 0, 3100, 4000},
      {"a start before the last end moves up", json::array(), 3000, 5000, 0, 4000, 5000},
      {"an end before the start becomes the start", json::array(), 6000, 5500, 0, 6000, 6000},
      {"a zero start takes the last end", json::array(), 0, 7000, 0, 6000, 7000},
      {"the channel's offset is added", json::array(), 100, 900, 60'000, 60'100, 60'900},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The texts differ in one digit only, so without this step they would be close repeats of each
    // other.
    advance(30'000);
    if (c.offset) tc.setClockOffset(kOthers, c.offset);
    feed(tingwuEnd("第" + std::to_string(++n) + "句话的时间", c.begin, c.time, c.words), kOthers);
    EXPECT_EQ(entries().back()->startMs, c.start);
    EXPECT_EQ(entries().back()->endMs, c.end);
    EXPECT_EQ(tc.lastEnd(kOthers), c.end);
  }
}

TEST_F(PipelineTest, StashBecomesThePartialAndSystemFinalsAreLogged) {
  LogCapture log;
  feed(tingwuPartial("说到一半"), kOthers);
  feed(tingwuTranslated({{"half", true}}), kOthers);
  feed(tingwuEnd("说到一半的一句话", 0, 1000, json::array(), "下一句开头"), kOthers);
  EXPECT_EQ(tc.partials(kOthers), "下一句开头");
  // The stash begins another sentence, so the translation and label of the partial it replaces
  // must not stay with it.
  EXPECT_TRUE(tc.partialTranslations(kOthers).isEmpty());
  EXPECT_FALSE(tc.partialLabels(kOthers).has_value());
  EXPECT_TRUE(log.contains(QStringLiteral("[final:Others] result=\"说到一半的一句话\" stash=\"下一句开头\"")));
}

TEST_F(PipelineTest, MergesIntoThePreviousFinalWithin25Seconds) {
  struct Case {
    qint64 gapMs;
    bool merged;
  } cases[] = {{24'000, true}, {26'000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gapMs);
    // Clears the entries and the counters, so both cases number their finals from 1000.
    tc.reset();
    advance(60'000);
    final(kSelf, "今天我们讨论第三季度的预算安排", 1000, 4000);
    advance(c.gapMs);
    feed(tingwuEnd("嗯，我们讨论第三季度的预算安排，然后看人员", 4000, 8000, json::array(), "接下来"), kSelf);
    EXPECT_EQ(tc.partials(kSelf), "接下来");
    // The second final takes 2000 in both cases, even when it is merged and no entry carries that
    // number.
    EXPECT_EQ(tc.nextSeq(kSelf), 3000);
    if (c.merged) {
      ASSERT_EQ(entries().size(), 1u);
      // Both texts share 我们讨论第三季度的预算安排. What follows it in the new final is added after a space,
      // and the 嗯， before it is left out.
      EXPECT_EQ(entries()[0]->text, "今天我们讨论第三季度的预算安排 ，然后看人员");
      EXPECT_EQ(entries()[0]->endMs, 8000);
    } else {
      // No previous final within the window: neither merged nor trimmed.
      ASSERT_EQ(entries().size(), 2u);
      EXPECT_EQ(entries()[1]->text, "嗯，我们讨论第三季度的预算安排，然后看人员");
      EXPECT_EQ(entries()[1]->seq, 2000);
    }
  }
}

// After the common stretch only a full stop is left, which counts as nothing new. The end stays at
// 4000 although the repeat ran to 6000, and nothing is saved.
TEST_F(PipelineTest, MergeOfARepeatWithNothingNewChangesNothing) {
  final(kSelf, "今天我们讨论第三季度的预算安排", 1000, 4000);
  clearCalls();
  final(kSelf, "我们讨论第三季度的预算安排。", 4000, 6000);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0]->text, "今天我们讨论第三季度的预算安排");
  EXPECT_EQ(entries()[0]->endMs, 4000);
  EXPECT_TRUE(saves().isEmpty());
}

TEST_F(PipelineTest, OverlapTrimAndTheDropOfWhatLittleRemains) {
  final(kSelf, "我们明天开会讨论预算", 0, 1000);
  final(kSelf, "开会讨论预算好吗", 1000, 2000);  // six repeated, two left: dropped
  ASSERT_EQ(entries().size(), 1u);
  // The comparison is again with the first entry: its last six characters, 开会讨论预算, are cut, and
  // the five that remain are enough for an entry. It is numbered 3000 because the dropped final
  // used up 2000.
  final(kSelf, "开会讨论预算然后看进度", 2000, 3000);
  ASSERT_EQ(entries().size(), 2u);
  EXPECT_EQ(entries()[1]->text, "然后看进度");
  EXPECT_EQ(entries()[1]->seq, 3000);
}

TEST_F(PipelineTest, SystemAudioFinalMixingScriptsSplitsWithProportionalTimes) {
  feed(tingwuEnd("Hello 你好世界 안녕하세요", 3000, 9000), kOthers);
  ASSERT_EQ(entries().size(), 3u);
  // The text has 16 characters for 6000 ms, 375 ms each. Hello with the space after it takes 6 x
  // 375 = 2250, the Chinese piece with its space 5 x 375 = 1875, and the Korean piece the last
  // 1875.
  struct Piece {
    const char* text;
    qint64 seq, start, end;
  } expected[] = {{"Hello", 1000, 3000, 5250}, {"你好世界", 1001, 5250, 7125}, {"안녕하세요", 1002, 7125, 9000}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries()[i]->text, QString::fromUtf8(expected[i].text));
    EXPECT_EQ(entries()[i]->seq, expected[i].seq);
    EXPECT_EQ(entries()[i]->startMs, expected[i].start);
    EXPECT_EQ(entries()[i]->endMs, expected[i].end);
    EXPECT_TRUE(entries()[i]->identified);
  }
  // Each piece is an entry of its own, with its own save and its own identify call.
  EXPECT_EQ(saves().size(), 3);
  EXPECT_EQ(binding->count(kIdentify), 3);
  // The pieces count up in ones from 1000, inside the step of a single final, so the next final
  // still gets 2000.
  EXPECT_EQ(tc.nextSeq(kOthers), 2000);

  advance(11'000);  // past the echo window
  feed(tingwuEnd("Hello 你好世界 안녕하세요", 3000, 9000), kSelf);
  ASSERT_EQ(entries().size(), 4u);  // the microphone keeps one entry
  EXPECT_EQ(entries()[3]->text, "Hello 你好世界 안녕하세요");
  EXPECT_FALSE(entries()[3]->identified);
}

// With begin and end both 0 there is no duration to share out, so the two scripts stay in one
// entry.
TEST_F(PipelineTest, NoSplitWithoutATimeSpan) {
  feed(tingwuEnd("Hello 你好世界", 0, 0), kOthers);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0]->text, "Hello 你好世界");
}

TEST_F(PipelineTest, DuplicateOfARecentFinalUpdatesItOnlyWhenLonger) {
  final(kSelf, "我们明天下午三点在会议室开会讨论", 1000, 3000);
  advance(10'000);
  // An unrelated final in between becomes the previous one, so the repeats below reach the
  // duplicate test instead of being merged.
  final(kSelf, "另外一件完全不同的事情", 3000, 5000);
  advance(10'000);
  clearCalls();
  final(kSelf, "我们明天下午三点在会议室开会讨论吧", 5000, 7000);  // one longer: no change
  ASSERT_EQ(entries().size(), 2u);
  EXPECT_EQ(entries()[0]->text, "我们明天下午三点在会议室开会讨论");
  EXPECT_TRUE(saves().isEmpty());

  final(kSelf, "我们明天下午三点在会议室开会讨论好吧", 7000, 9000);  // two longer: the old entry takes it
  ASSERT_EQ(entries().size(), 2u);
  EXPECT_EQ(entries()[0]->text, "我们明天下午三点在会议室开会讨论好吧");
  // The entry takes the times of the repeat along with its text.
  EXPECT_EQ(entries()[0]->startMs, 7000);
  EXPECT_EQ(entries()[0]->endMs, 9000);
  ASSERT_EQ(saves().size(), 1);
  // Value 2 of a save is the sequence number: the old row 1000 is written again, while the two
  // duplicates used up 3000 and 4000.
  EXPECT_EQ(saves()[0][2], 1000);
  EXPECT_EQ(tc.nextSeq(kSelf), 5000);
}

TEST_F(PipelineTest, MicrophoneFinalRepeatingTheOtherSideIsDropped) {
  LogCapture log;
  final(kOthers, "我们下午三点开会讨论一下预算", 1000, 4000);
  // Five seconds keep the other side's line inside the echo window; one extra character at the end
  // does not stop the match.
  advance(5000);
  feed(tingwuPartial("我们下午三点"), kSelf);
  feed(tingwuEnd("我们下午三点开会讨论一下预算吧", 1000, 4000), kSelf);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_TRUE(tc.partials(kSelf).isEmpty());
  EXPECT_TRUE(
      log.contains(QStringLiteral("[echo] dropped mic line (bleed/echo of 对方): 我们下午三点开会讨论一下预算吧")));
  EXPECT_EQ(tc.nextSeq(kSelf), 1000);  // dropped before it took a number
}

TEST_F(PipelinePartsTest, OnItsOwnEveryFinalTellsTheListenersOnceAndQueuesOneTranslationSlot) {
  pipeline.sentenceEnd(FinalSentence{QStringLiteral("我们下午三点开会讨论一下预算"), 1000, 4000, {}, {}, {}}, kOthers);
  ASSERT_EQ(entries.list.size(), 1u);
  const EntryRef entry = entries.list[0];
  EXPECT_TRUE(entry->isFinal);
  EXPECT_EQ(entry->startMs, 1000);
  EXPECT_EQ(entry->endMs, 4000);
  EXPECT_EQ(entries.stored, (std::vector<EntryRef>{entry}));
  EXPECT_EQ(entries.notifications, 1);
  // The queue holds weak references, so a slot never keeps a removed entry alive.
  ASSERT_EQ(lines[kOthers].awaitingTranslation.size(), 1u);
  EXPECT_EQ(lines[kOthers].awaitingTranslation[0].lock(), entry);

  // The microphone repeating it is dropped with its partial; its slot leads nowhere.
  lines[kSelf].partial = QStringLiteral("我们下午");
  pipeline.sentenceEnd(FinalSentence{QStringLiteral("我们下午三点开会讨论一下预算吧"), 1000, 4000, {}, {}, {}}, kSelf);
  EXPECT_EQ(entries.list.size(), 1u);
  EXPECT_TRUE(lines[kSelf].partial.isEmpty());
  EXPECT_EQ(entries.stored.size(), 1u);
  // A dropped final still notifies, because the partial on show has gone.
  EXPECT_EQ(entries.notifications, 2);
  // The dropped sentence queues a slot all the same: its translation still arrives, and with no
  // slot to absorb it, it would land on another line.
  ASSERT_EQ(lines[kSelf].awaitingTranslation.size(), 1u);
  EXPECT_TRUE(lines[kSelf].awaitingTranslation[0].expired());
}

}  // namespace
}  // namespace parlivo::testing
