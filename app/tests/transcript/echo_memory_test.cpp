// The echo memory: the echo test of microphone lines against recent system-audio finals, the
// level correlation that tells a loudspeaker being heard, the retraction of microphone lines
// that echoed a system-audio final, and the duplicate test of recent finals.
#include "transcript/echo_memory.h"

#include "fake_entries.h"
#include "parlivo/log.h"
#include "transcript_fixture.h"

namespace parlivo::testing {
namespace {

using EchoTest = TranscriptTest;

// The memory on its own, over a plain list of entries.
class EchoMemoryTest : public ::testing::Test {
 protected:
  // Puts a final into the entry list, stamped with the fake clock's present time. The age limits
  // go by that stamp, not by seq. The echo memory is not told, so tests of duplicates call
  // rememberFinal themselves.
  EntryRef speech(SpeakerTag tag, qint64 seq, const char* text) {
    EntryRef e = entries.entryAt(tag, seq);
    e->text = QString::fromUtf8(text);
    e->isFinal = true;
    e->createdAt = clock.nowEpochMs();
    return e;
  }
  void advance(qint64 ms) { clock.advance(Millis(ms)); }

  // Declared before echo, which is built from the list and the clock and is destroyed before them.
  FakeEntries entries;
  FakeClock clock;
  EchoMemory echo{entries, clock};
};

constexpr const char* kSaid = "我们下午三点开会讨论一下预算";

TEST_F(EchoMemoryTest, AnEchoRepeatsASystemAudioFinalOfTheLastTenSeconds) {
  struct Case {
    const char* name;
    const char* other;  // the system-audio final remembered
    qint64 after;       // ms later
    const char* mic;
    bool echo;
  } cases[] = {
      {"the same words", kSaid, 0, kSaid, true},
      {"the same words and a particle", kSaid, 3000, "我们下午三点开会讨论一下预算吧", true},
      {"other words", kSaid, 0, "今天的天气非常不错", false},
      {"ten seconds later: still", kSaid, 10'000, kSaid, true},
      {"past ten seconds", kSaid, 10'001, kSaid, false},
      {"three units are too short", "好的呀", 0, "好的呀", false},
      {"nothing said on the other side", "", 0, kSaid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock runs on from case to case; the reset is what keeps an earlier case's text from
    // matching.
    echo.reset();
    echo.rememberOther(QString::fromUtf8(c.other));
    advance(c.after);
    EXPECT_EQ(echo.isEcho(QString::fromUtf8(c.mic)), c.echo);
  }
}

TEST_F(EchoMemoryTest, BleedNeedsEightCorrelatedLevelPairsAndEndsWithTheSession) {
  // Even steps report the microphone, odd ones the system audio, both at the same rising level:
  // j/2 is a whole number, so steps 0 and 1 give 0.0125 and steps 6 and 7 give 0.05.
  auto ramp = [&](int pairs) {
    for (int j = 0; j < pairs; ++j) echo.onLevel(j % 2 == 0 ? kSelf : kOthers, 0.1 * (1 + j / 2) / 8.0);
  };
  ramp(7);
  EXPECT_FALSE(echo.isBleed());
  // Without the reset the next ramp would add to the seven pairs already there.
  echo.reset();
  ramp(8);
  EXPECT_TRUE(echo.isBleed());
  echo.reset();
  EXPECT_FALSE(echo.isBleed());
}

TEST_F(EchoMemoryTest, RetractsOnlyRecentLiveMicrophoneLinesThatEchoedTheFinal) {
  LogCapture log;
  const EntryRef old = speech(kSelf, 1000, kSaid);
  advance(10'001);
  const EntryRef restored = speech(kSelf, 2000, kSaid);
  restored->fromHistory = true;
  const EntryRef theirs = speech(kOthers, 1000, kSaid);
  const EntryRef unrelated = speech(kSelf, 3000, "今天的天气非常不错");
  const EntryRef echoed = speech(kSelf, 4000, "我们下午三点开会讨论一下预算吧");

  echo.dropEchoEntries(QStringLiteral("好的呀"));  // too short to compare
  EXPECT_EQ(entries.list.size(), 5u);

  echo.dropEchoEntries(QString::fromUtf8(kSaid));
  EXPECT_EQ(entries.list, (std::vector<EntryRef>{old, restored, theirs, unrelated}));
  EXPECT_EQ(entries.deleted, 1);
  EXPECT_TRUE(log.contains(QStringLiteral("[echo] retracted earlier mic line: 我们下午三点开会讨论一下预算吧")));
}

TEST_F(EchoMemoryTest, ADuplicateIsASimilarFinalOfTheSameChannelWithin25Seconds) {
  const EntryRef said = speech(kSelf, 1000, "我们明天下午三点在会议室开会讨论");
  echo.rememberFinal(kSelf, said);
  const QString again = QStringLiteral("我们明天下午三点在会议室开会讨论吧");
  EXPECT_EQ(echo.findDuplicateFinal(kSelf, again), said);
  EXPECT_EQ(echo.findDuplicateFinal(kOthers, again), nullptr);
  EXPECT_EQ(echo.findDuplicateFinal(kSelf, QStringLiteral("另外一件完全不同的事情")), nullptr);
  EXPECT_EQ(echo.findDuplicateFinal(kSelf, QStringLiteral("我们明天下")), nullptr);  // under six units

  // The limit is inclusive: 25,000 ms still matches and 25,001 does not. The successful search in
  // between does not renew the age.
  advance(25'000);
  EXPECT_EQ(echo.findDuplicateFinal(kSelf, again), said);
  advance(1);
  EXPECT_EQ(echo.findDuplicateFinal(kSelf, again), nullptr);
}

TEST_F(EchoMemoryTest, RemovedEntriesAndClearedOnesAreNoLongerDuplicates) {
  const EntryRef first = speech(kSelf, 1000, "我们明天下午三点在会议室开会讨论");
  const EntryRef second = speech(kSelf, 2000, "另外一件完全不同的事情要说");
  echo.rememberFinal(kSelf, first);
  echo.rememberFinal(kSelf, second);
  // Takes the entry out behind the memory's back. The memory goes on offering it until
  // forgetRemovedFinals drops the finals that the list no longer holds.
  entries.list.erase(entries.list.begin());
  EXPECT_EQ(echo.findDuplicateFinal(kSelf, first->text), first);  // until told
  echo.forgetRemovedFinals();
  EXPECT_EQ(echo.findDuplicateFinal(kSelf, first->text), nullptr);
  EXPECT_EQ(echo.findDuplicateFinal(kSelf, second->text), second);
  // Forgets even the final whose entry is still in the list.
  echo.forgetFinals();
  EXPECT_EQ(echo.findDuplicateFinal(kSelf, second->text), nullptr);
}

TEST_F(EchoMemoryTest, AKeptNormalFormIsOnlyEverThatOfItsOwnText) {
  // Texts come back after others have been asked for, and "Ab; c?" differs from "Ab, c!" in
  // punctuation alone, so a form handed out for the wrong text shows up in n->text.
  const QStringList texts = {"Ab, c!", "xy z", "Ab, c!", "Q r s", "一二 三", "xy z", "Ab; c?"};
  for (const QString& t : texts) {
    SCOPED_TRACE(t.toStdString());
    const auto n = echo.normalized(t);
    EXPECT_EQ(n->text, t);
    EXPECT_EQ(n->norm, transcript::_normalize(t));
    EXPECT_EQ(n->bigrams(), transcript::_bigrams(n->norm));
  }
}

TEST_F(EchoTest, SystemFinalRetractsAMicrophoneLineThatEchoedIt) {
  LogCapture log;
  final(kSelf, "早上好", 0, 500);  // too short to compare
  final(kSelf, "我们下午三点开会讨论一下预算", 1000, 4000);
  advance(3000);
  // Arrives 3 s after the microphone line, inside the ten seconds, so three finals leave two
  // entries.
  final(kOthers, "我们下午三点开会讨论一下预算", 1000, 4000);
  ASSERT_EQ(entries().size(), 2u);
  EXPECT_EQ(entries()[0]->text, "早上好");
  EXPECT_EQ(entries()[1]->speaker, kOthers);
  EXPECT_TRUE(log.contains(QStringLiteral("[echo] retracted earlier mic line: 我们下午三点开会讨论一下预算")));

  // Created more than 10 s before: left alone.
  final(kSelf, "明天上午十点再开一次会", 5000, 7000);
  advance(11'000);
  final(kOthers, "明天上午十点再开一次会", 8000, 9000);
  EXPECT_EQ(entries().size(), 4u);
}

TEST_F(EchoTest, BleedDropsMicrophoneFinalsOnlyWithEnoughCorrelatedLevels) {
  // sysScale sets the loudness: the system audio peaks at 0.1 * 4 / 8 = 0.05 in the correlated
  // case but at 0.005 * 10 / 20 = 0.0025 in the quiet one, where 20 matching pairs still do not
  // count as bleed.
  struct Case {
    const char* name;
    int pairs;
    double sysScale;
    bool follows;
    bool dropped;
  } cases[] = {
      {"seven pairs", 7, 0.1, true, false},
      {"quiet system audio", 20, 0.005, true, false},
      {"correlated", 8, 0.1, true, true},
      {"uncorrelated", 40, 0.1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tc.reset();
    // Moves past the 10 s echo and 25 s duplicate limits, as the same sentence is fed in each
    // case.
    advance(30'000);
    // Each report adds one pair; the channels report in turn, the levels ramping up.
    for (int j = 0; j < c.pairs; ++j) {
      const double v = c.sysScale * (1 + j / 2) / double(c.pairs);
      if (j % 2 == 0) {
        // When it does not follow, the microphone jumps between 0.2 and 0 while the system audio
        // climbs steadily.
        tc.onLevel(kSelf, c.follows ? v : (j % 4 == 0 ? 0.2 : 0.0));
      } else {
        tc.onLevel(kOthers, v);
      }
    }
    // No system-audio final has these words, so the levels alone can cause the drop.
    feed(tingwuEnd("这是麦克风这边的一句话", 0, 1000), kSelf);
    EXPECT_EQ(entries().size(), c.dropped ? 0u : 1u);
  }
}

}  // namespace
}  // namespace parlivo::testing
