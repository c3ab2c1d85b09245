// Speaker labels: segments and relabelling, the segment for a time range, merges, the
// voiceprint lookup, language-assisted labels and renaming.
#include "transcript/speaker_labeller.h"

#include "config/lang_assist.h"
#include "fake_entries.h"
#include "parlivo/log.h"
#include "transcript_fixture.h"

namespace parlivo::testing {
namespace {

// Checks how speaker labels reach transcript entries, and when they must not. Segments, provider
// labels, cluster merges, voiceprint lookups and user renames all feed the same entries, and a
// lookup's answer settles an entry against later segments. LabellerTest runs the labeller alone
// over fake entries, while SpeakerLabelsTest goes through the transcript controller, so it also
// sees saves and notifications. Lookups are asynchronous: tests hold the reply, change something,
// then release it and settle the clock before looking at the result.
DiarSegment segment(qint64 start, qint64 end, const QString& id, std::optional<QString> name = {},
                    SpeakerTag tag = kOthers, float score = 0.8f) {
  return DiarSegment{tag, quint64(start), quint64(end), id, std::move(name), score, false, false};
}

class SpeakerLabelsTest : public TranscriptTest {
 protected:
  // The switch is static and outlives the test, so it is turned off here, which also happens when
  // an assertion ends a test early.
  ~SpeakerLabelsTest() override { LangAssist::enabled = false; }
  const SpeakerLabeller& labels() const { return tc.speakerLabels(); }
};

// The labeller on its own, over a list of entries.
class LabellerTest : public ::testing::Test {
 protected:
  // Declaration order matters: the client is built from the binding, and the labeller from the
  // entries and the client, so each must exist before its user and be destroyed after it.
  std::shared_ptr<FakeCoreBinding> binding = std::make_shared<FakeCoreBinding>();
  FakeEntries entries;
  CoreClient core{binding};
  SpeakerLabeller labeller{entries, core};
};

TEST_F(LabellerTest, SegmentForATimeRange) {
  struct Seg {
    qint64 start, end;
    const char* label;
  };
  struct Case {
    const char* name;
    std::vector<Seg> segs;
    // The range asked for, in milliseconds. A start of 0 counts as unknown, and only the end is
    // used: for 0 to 5,500, A overlaps by 1,000 and B by 500, yet B is expected because it
    // contains 5,500.
    qint64 a, b;
    const char* label;  // nullptr: nothing
  } cases[] = {
      {"no segment", {}, 1000, 2000, nullptr},
      {"largest overlap", {{500, 2500, "A"}, {3000, 5000, "B"}}, 2000, 4000, "B"},
      {"tie of overlaps: the earlier", {{0, 3000, "A"}, {3000, 6000, "B"}}, 2000, 4000, "A"},
      {"ended 1,000 ms before", {{7000, 9000, "A"}}, 10'000, 12'000, "A"},
      {"ended 5,000 ms before: still it", {{3000, 5000, "A"}}, 10'000, 12'000, "A"},
      {"starts 1,200 ms after", {{1000, 2000, "A"}, {13'200, 14'000, "B"}}, 10'000, 12'000, "B"},
      {"starts 1,600 ms after: the one before", {{1000, 2000, "A"}, {13'600, 14'000, "B"}}, 10'000, 12'000, "A"},
      {"only after and far: the newest", {{20'000, 21'000, "A"}, {15'000, 16'000, "B"}}, 10'000, 12'000, "B"},
      {"no times: the newest", {{0, 1000, "A"}, {1000, 2000, "B"}}, 0, 0, "B"},
      {"a start of 0 takes the end", {{0, 1000, "A"}, {5000, 6000, "B"}}, 0, 5500, "B"},
      {"other channel's segments are not looked at", {}, 1000, 2000, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Segments pile up in the labeller, so each case must start without those of the case before.
    labeller.reset();
    for (const auto& s : c.segs) labeller.diarize(segment(s.start, s.end, s.label));
    // A segment on the other channel is present in every case. Where the case has none of its own,
    // this one covers 1,000 to 2,000 exactly, and the answer must still be nothing.
    labeller.diarize(segment(1000, 2000, "mine", {}, kSelf));
    const auto got = labeller.bestSegmentFor(kOthers, c.a, c.b);
    if (!c.label) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->label, QString::fromUtf8(c.label));
    }
  }
}

TEST_F(LabellerTest, SegmentsOlderThanAMinuteByEndTimeGo) {
  labeller.diarize(segment(0, 1000, "spk-1", {}, kSelf));
  labeller.diarize(segment(0, 2000, "spk-2"));
  // Moves the newest end to 62,000, so the cutoff is 2,000. The segment ending exactly there
  // stays, and the one ending at 1,000 goes although it is on the other channel.
  labeller.diarize(segment(61'500, 62'000, "spk-3"));
  ASSERT_EQ(labeller.diarSegments().size(), 2u);
  EXPECT_EQ(labeller.diarSegments()[0].label, "spk-2");
  labeller.diarize(segment(62'000, 62'100, "spk-4"));
  ASSERT_EQ(labeller.diarSegments().size(), 2u);  // 2,000 is 60,100 before 62,100
  EXPECT_EQ(labeller.diarSegments()[0].label, "spk-3");
}

TEST_F(LabellerTest, ALookupAnsweredAfterTheLabellerWentAppliesNothing) {
  binding->reply(kIdentify,
                 {{"speakerId", "roster:王经理"}, {"speakerName", "王经理"}, {"score", 0.81}, {"matched", true}});
  // Makes a finished entry 2,000 ms long, within the lengths for which a voiceprint lookup is
  // made.
  auto speech = [&](qint64 seq) {
    EntryRef e = entries.entryAt(kOthers, seq);
    e->text = QStringLiteral("一句需要查询的话");
    e->startMs = 1000;
    e->endMs = 3000;
    e->isFinal = true;
    return e;
  };
  // Both replies wait until the second labeller has been destroyed.
  binding->hold(kIdentify);
  const EntryRef kept = speech(1000);
  labeller.identifyRange(kept);
  const EntryRef orphan = speech(2000);
  {
    // Shares the entries and the client with the fixture's labeller, so the only difference
    // between the two lookups is that this labeller is gone when its answer comes.
    SpeakerLabeller gone{entries, core};
    gone.identifyRange(orphan);
  }
  binding->release(kIdentify);
  FakeClock::settle();
  // Both lookups did reach the core, so the untouched orphan is due to the dropped answer and not
  // to a lookup that was never made.
  ASSERT_EQ(binding->count(kIdentify), 2);
  EXPECT_TRUE(kept->identified);
  EXPECT_FALSE(orphan->identified);
  EXPECT_FALSE(orphan->speakerId.has_value());
  ASSERT_EQ(entries.stored.size(), 1u);
  EXPECT_EQ(entries.stored[0], kept);
  EXPECT_EQ(entries.notifications, 1);
}

TEST_F(SpeakerLabelsTest, NewSegmentRelabelsEntriesWithinOneAndAHalfSeconds) {
  final(kOthers, "较早结束的一句话在这", 1000, 3400);  // ends 1,600 ms before the segment
  final(kOthers, "紧挨着分段之前的一句", 3400, 3600);  // ends 1,400 ms before
  // Ends at the same time as the entry that is relabelled, so only its channel keeps it out.
  final(kSelf, "麦克风这边的一句话", 1000, 3600);
  clearCalls();
  const int before = notifications;
  tc.diarize(segment(5000, 7000, "spk-1", QStringLiteral("张三")));
  EXPECT_FALSE(entries()[0]->speakerId.has_value());
  EXPECT_EQ(entries()[1]->speakerId, QStringLiteral("spk-1"));
  EXPECT_EQ(entries()[1]->localLabel, QStringLiteral("spk-1"));
  EXPECT_EQ(entries()[1]->speakerName, QStringLiteral("张三"));
  EXPECT_FALSE(entries()[2]->speakerId.has_value());  // the other channel
  // One entry changed, so there is one notification and one save.
  EXPECT_EQ(notifications, before + 1);
  EXPECT_EQ(saves().size(), 1);

  const int again = notifications;
  tc.diarize(segment(5000, 7000, "spk-1", QStringLiteral("张三")));  // nothing new: no notification
  EXPECT_EQ(notifications, again);
}

TEST_F(SpeakerLabelsTest, SettledAndRestoredEntriesAreNotRelabelled) {
  tc.loadHistory({HistoryRow{kOthers, 1000, 2000, "旧的一句", {}, {}, {}, {}}});
  feed(tingwuEnd("Hello 你好世界", 1000, 3000), kOthers);  // split pieces are settled
  // Covers the same time as the split sentence, so only the settled state keeps the label off its
  // pieces.
  tc.diarize(segment(1000, 3000, "spk-1"));
  for (const auto& e : entries()) EXPECT_FALSE(e->speakerId.has_value()) << e->text.toStdString();
}

TEST_F(SpeakerLabelsTest, FinalTakesTheSegmentElseTheProviderLabel) {
  json line = tingwuEnd("没有分段时用服务给的标签", 1000, 3000);
  // The provider's own label, used here because no segment has arrived yet. It brings no name with
  // it.
  line["payload"]["speaker_id"] = "2";
  feed(line, kOthers);
  EXPECT_EQ(entries()[0]->speakerId, QStringLiteral("2"));
  EXPECT_FALSE(entries()[0]->speakerName.has_value());

  tc.diarize(segment(4000, 6000, "spk-5", QStringLiteral("李四")));
  advance(30'000);
  // The partial opens the entry that the next line finishes, so both land at index 1.
  feed(tingwuPartial("有分段"), kOthers);
  feed(tingwuEnd("有分段的时候用分段的标签", 4000, 6000), kOthers);
  EXPECT_EQ(entries()[1]->speakerId, QStringLiteral("spk-5"));
  EXPECT_EQ(entries()[1]->speakerName, QStringLiteral("李四"));
}

TEST_F(SpeakerLabelsTest, MergesRelabelSegmentsAndEntriesWithoutAName) {
  tc.diarize(segment(1000, 3000, "spk-1", QStringLiteral("张三")));
  final(kOthers, "被合并的那个说话人", 1000, 3000);
  ASSERT_EQ(entries()[0]->speakerName, QStringLiteral("张三"));
  const int before = notifications;
  // Both merges start from spk-1. Applied one after the other, the first would turn it into spk-0
  // and the second would find nothing; the expected spk-2 shows that the last target for a label
  // is settled before anything is relabelled.
  tc.applyDiarMerges({DiarMerge{"spk-1", "spk-0"}, DiarMerge{"spk-1", "spk-2"}});  // the later wins
  EXPECT_EQ(entries()[0]->speakerId, QStringLiteral("spk-2"));
  EXPECT_EQ(entries()[0]->localLabel, QStringLiteral("spk-2"));
  // The name came with the old cluster's segment, so it is not carried over to the new label.
  EXPECT_FALSE(entries()[0]->speakerName.has_value());
  // The stored segment must change too, or later sentences matched to it would get the merged-away
  // label again.
  EXPECT_EQ(labels().diarSegments()[0].label, "spk-2");
  EXPECT_EQ(notifications, before + 1);

  const int after = notifications;
  // No segment or entry has spk-7, so nothing changes and nobody is notified.
  tc.applyDiarMerges({DiarMerge{"spk-7", "spk-8"}});
  EXPECT_EQ(notifications, after);
}

TEST_F(SpeakerLabelsTest, VoiceprintLookupOnlyForEntriesOf400MsTo15Seconds) {
  struct Case {
    qint64 start, end;
    // Both limits are inclusive: 1,000 to 1,400 is 400 ms and is asked, 1,000 to 16,000 is 15,000
    // ms and is asked, while 300 ms and 16,000 ms are not.
    bool asked;
  } cases[] = {{1000, 1300, false}, {1000, 1400, true}, {1000, 17'000, false}, {1000, 16'000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    tc.reset();
    advance(30'000);
    clearCalls();
    feed(tingwuEnd("这一句用来测试声纹查询", c.start, c.end), kOthers);
    ASSERT_EQ(binding->count(kIdentify), c.asked ? 1 : 0);
    if (c.asked) {
      EXPECT_EQ(binding->argsOf(kIdentify)[0], (json{"others", c.start, c.end}));
    }
  }
}

TEST_F(SpeakerLabelsTest, LookupResultSettlesTheLabelAndIsStoredOnlyInTheSameSession) {
  binding->reply(kIdentify,
                 {{"speakerId", "roster:王经理"}, {"speakerName", "王经理"}, {"score", 0.81}, {"matched", true}});
  // Holding the reply lets the save of the sentence itself be cleared first, so the one save
  // counted below comes from the lookup.
  binding->hold(kIdentify);
  feed(tingwuEnd("第一次查询的结果", 1000, 3000), kOthers);
  clearCalls();
  binding->release(kIdentify);
  FakeClock::settle();
  const auto& e = *entries()[0];
  EXPECT_TRUE(e.identified);
  EXPECT_EQ(e.speakerId, QStringLiteral("roster:王经理"));
  EXPECT_EQ(e.localLabel, QStringLiteral("roster:王经理"));
  EXPECT_EQ(e.speakerName, QStringLiteral("王经理"));
  ASSERT_EQ(saves().size(), 1);
  EXPECT_EQ(q(saves()[0][6]), "roster:王经理");

  // Overlaps the entry completely and would relabel it if the lookup had not settled it.
  tc.diarize(segment(1000, 3000, "spk-3"));
  EXPECT_EQ(entries()[0]->speakerId, QStringLiteral("roster:王经理"));  // settled

  // The user switches sessions while a lookup runs: the entry changes, the store does not.
  advance(30'000);
  binding->hold(kIdentify);
  feed(tingwuEnd("第二次查询换了会话", 4000, 6000), kOthers);
  const EntryRef second = entries().back();
  // Must come between the feed and the release: the lookup then starts in one session and is
  // answered in another.
  tc.setSessionId(8);
  clearCalls();
  binding->release(kIdentify);
  FakeClock::settle();
  EXPECT_EQ(second->speakerName, QStringLiteral("王经理"));
  EXPECT_TRUE(saves().isEmpty());
}

TEST_F(SpeakerLabelsTest, LookupFailureOrRemovedEntryChangesNothing) {
  LogCapture log;
  binding->fail(kIdentify, "no diarizer");
  feed(tingwuEnd("查询失败的一句话", 1000, 3000), kOthers);
  FakeClock::settle();
  EXPECT_FALSE(entries()[0]->identified);
  EXPECT_TRUE(log.contains("[spk] identify failed: no diarizer"));

  binding->reply(kIdentify, {{"speakerId", "spk-1"}, {"speakerName", nullptr}, {"score", 0.5}, {"matched", false}});
  binding->hold(kIdentify);
  advance(30'000);
  feed(tingwuEnd("查询期间被删除的一句", 4000, 6000), kOthers);
  // Keeps the entry alive after its removal, so the test can see that the late answer left it
  // alone.
  const EntryRef gone = entries().back();
  tc.removeEntries({gone});
  binding->release(kIdentify);
  FakeClock::settle();
  EXPECT_FALSE(gone->identified);
}

TEST_F(SpeakerLabelsTest, LanguageAssistIsOffByDefault) {
  for (int i = 0; i < 10; ++i) {
    advance(30'000);
    json line = tingwuEnd("안녕하세요 반갑습니다 " + std::to_string(i), 1000, 3000);
    line["payload"]["speaker_id"] = "spk-1";
    feed(line, kOthers);
  }
  // The same kind of Korean lines are counted under script 2 in the next test, where assistance is
  // on. While it is off, they are not even counted.
  EXPECT_EQ(labels().labelScriptCount("spk-1", 2), 0);
}

TEST_F(SpeakerLabelsTest, LanguageAssistGivesAWeakClusterTheEnrolledSpeakerOfItsScript) {
  LangAssist::enabled = true;
  // Feeds one finished sentence under the given provider label and returns its entry. The label on
  // that entry may differ from the one passed in, which is what the checks below look at.
  auto say = [&](const std::string& label, const std::string& text) {
    advance(30'000);
    json line = tingwuEnd(text, 1000, 3000);
    line["payload"]["speaker_id"] = label;
    feed(line, kOthers);
    return entries().back();
  };
  tc.diarize(segment(0, 10, "spk-1", {}, kSelf, 0.5f));  // the cluster's score, on the other channel
  for (int i = 0; i < 10; ++i) say("spk-1", "네 알겠습니다 진행하시죠 " + std::to_string(i));
  for (int i = 0; i < 8; ++i) say("roster:김민수", "안녕하세요 회의를 시작합니다 " + std::to_string(i));
  EXPECT_EQ(labels().labelScriptCount("spk-1", 2), 10);
  EXPECT_EQ(labels().labelScriptCount("roster:김민수", 2), 8);

  // Stores a display name for the label, which is where the reassigned sentence gets its name.
  tc.renameSpeakerLabel("roster:김민수", "김민수");
  // Spoken under spk-1, whose score is 0.5, in the script of the enrolled speaker, so it goes to
  // that speaker.
  const EntryRef next = say("spk-1", "다음 안건으로 넘어가겠습니다");
  EXPECT_EQ(next->speakerId, QStringLiteral("roster:김민수"));
  EXPECT_EQ(next->speakerName, QStringLiteral("김민수"));  // from the label's name
  // The sentence is counted for the label it ended up with, so 8 becomes 9.
  EXPECT_EQ(labels().labelScriptCount("roster:김민수", 2), 9);

  // A strong cluster keeps its own label.
  tc.diarize(segment(0, 10, "spk-1", {}, kSelf, 0.9f));
  EXPECT_EQ(say("spk-1", "계속 진행하겠습니다")->speakerId, QStringLiteral("spk-1"));
}

TEST_F(SpeakerLabelsTest, RenameSpeakerLabel) {
  tc.diarize(segment(1000, 3000, "spk-1"));
  final(kOthers, "第一个人说的第一句", 1000, 3000);
  clearCalls();
  // Spaces around the name are trimmed before it is applied and saved.
  tc.renameSpeakerLabel("spk-1", "  张三 ");
  EXPECT_EQ(entries()[0]->speakerName, QStringLiteral("张三"));
  EXPECT_EQ(tc.labelsVersion(), 1);
  EXPECT_EQ(saves().size(), 1);

  // No entry has this label. The name is still remembered, but the version stays at 1 because no
  // visible label changed.
  tc.renameSpeakerLabel("spk-9", "李四");
  EXPECT_EQ(tc.labelNames().value("spk-9"), "李四");
  EXPECT_EQ(tc.labelsVersion(), 1);
  // An empty label, or a name that is blank once trimmed, is ignored, so the earlier name and the
  // version stay as they were.
  tc.renameSpeakerLabel("", "王五");
  tc.renameSpeakerLabel("spk-1", "   ");
  EXPECT_EQ(tc.labelsVersion(), 1);
  EXPECT_EQ(entries()[0]->speakerName, QStringLiteral("张三"));
}

}  // namespace
}  // namespace parlivo::testing
