// Sentence numbers across restores: the counters after a restore, the top of the store's 32-bit
// sentence index, and a session restored many times over.
#include <set>

#include "transcript_fixture.h"

namespace parlivo::testing {
namespace {

// Drives the transcript controller through restores and checks the number each new line gets.
// Every test loads stored rows, adds speech, in one case notes too, and then reads the numbers
// back from the entries and from the save calls. Speech restarts a gap above the highest stored
// number while a whole sentence still fits under the top; after that, numbering moves to free
// numbers lower down. A number may repeat between the two speakers, but not for one speaker.
constexpr qint64 kTop = SentenceNumbers::kMaxSeq;
constexpr qint64 kGap = SentenceNumbers::kRestoredSeqGap;
constexpr qint64 kStep = SentenceNumbers::kSeqStep;
// The highest stored number after which a restore still continues above it.
constexpr qint64 kLastThatFits = kTop - kGap - kStep + 1;

// The index is narrowed to int, so callers must stay at or below kTop. All rows share one time,
// which leaves the index to tell them apart.
HistoryRow row(SpeakerTag tag, qint64 index, const char* text) {
  HistoryRow r;
  r.source = tag;
  r.sentenceIndex = int(index);
  r.timeMs = 1000;
  r.original = QString::fromUtf8(text);
  return r;
}

using SentenceNumbersTest = TranscriptTest;

TEST_F(SentenceNumbersTest, NearTheTopARestoreNumbersInFreeNumbersAndNeverWraps) {
  struct Case {
    const char* what;
    qint64 stored;   // the session's highest number
    bool continues;  // numbering goes on above it
  } cases[] = {
      {"the last that fits", kLastThatFits, true},
      {"one more", kLastThatFits + 1, false},
      {"the top itself", kTop, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QList<HistoryRow> rows{row(kOthers, 1000, "第一句"), row(kSelf, 1000, "我说的"),
                                 row(kOthers, 1'000'000'000, "[笔记] 一条笔记"), row(kOthers, c.stored, "最后一句")};
    tc.loadHistory(rows);
    if (c.continues) {
      EXPECT_EQ(tc.nextSeq(kOthers), c.stored + kGap);
      // A note takes the number right after the stored one, inside the gap that speech skips, so
      // the two do not collide.
      EXPECT_EQ(tc.nextSpecialSeq(kOthers), c.stored + 1);
    }
    clearCalls();
    std::set<std::pair<int, qint64>> seen;
    // Seeded with the restored rows, so a new line that reuses a stored number fails the insert
    // below. The speaker is part of the key because both speakers hold 1000.
    for (const HistoryRow& r : rows) seen.insert({int(r.source), r.sentenceIndex});
    const char* const others[] = {"预算还差二十万", "下周提交方案", "服务器迁移完成"};
    const char* const mine[] = {"好的我来跟进", "这个没有问题", "明天发给大家"};
    for (int i = 0; i < 3; ++i) {
      final(kOthers, others[i]);
      final(kSelf, mine[i]);
      tc.addManualNote(QStringLiteral("笔记 %1").arg(i));
      advance(10'000);
    }
    ASSERT_EQ(entries().size(), rows.size() + 9u);
    for (size_t i = size_t(rows.size()); i < entries().size(); ++i) {
      const TranscriptEntry& e = *entries()[i];
      EXPECT_GE(e.seq, 1) << e.text.toStdString();
      // Speech reserves kStep numbers and a note just one, so the last number of a sentence's
      // block must also stay within the top.
      EXPECT_LE(e.seq + (e.isSpeech() ? kStep - 1 : 0), kTop) << e.text.toStdString();
      EXPECT_TRUE(seen.insert({int(e.speaker), e.seq}).second) << "taken twice: " << e.seq;
    }
    const QList<json> written = saves();
    ASSERT_EQ(written.size(), 9);
    for (const json& s : written) {
      EXPECT_GE(s[2].get<qint64>(), 1);
      EXPECT_LE(s[2].get<qint64>(), kTop);
    }
    if (c.continues) EXPECT_EQ(written[0][2], c.stored + kGap) << "the first new line still goes above";
  }
}

TEST_F(SentenceNumbersTest, SpeechThatReachesTheTopMidMeetingMovesToFreeNumbers) {
  // Room above the restored base for exactly two sentences.
  const qint64 stored = kLastThatFits - kStep;
  // The base is kTop - 2 * kStep + 1. The second sentence then ends exactly at kTop, and a third
  // would start at kTop + 1.
  tc.loadHistory({row(kOthers, stored, "最后一句")});
  EXPECT_EQ(tc.nextSeq(kOthers), stored + kGap);
  QList<qint64> numbers;
  const char* const lines[] = {"预算还差二十万", "下周提交方案", "服务器迁移完成", "客户反馈满意"};
  for (int i = 0; i < 4; ++i) {
    final(kOthers, lines[i]);
    numbers << entries().back()->seq;
    advance(10'000);
  }
  EXPECT_EQ(numbers[0], stored + kGap);
  EXPECT_EQ(numbers[1], stored + kGap + kStep);
  EXPECT_LT(numbers[2], stored) << "below what the session uses";
  EXPECT_EQ(numbers[3], numbers[2] + kStep);
  for (const json& s : saves()) EXPECT_LE(s[2].get<qint64>(), kTop);
}

TEST_F(SentenceNumbersTest, ASessionRestoredThousandsOfTimesKeepsSaving) {
  // Each launch restores the session and adds one line; the store keeps the newest numbers.
  QList<HistoryRow> stored{row(kOthers, 1000, "第一句")};
  for (int launch = 0; launch < 2500; ++launch) {
    tc.loadHistory(stored);
    final(kOthers, "这次启动说的第" + std::to_string(launch) + "句话");
    const qint64 seq = entries().back()->seq;
    ASSERT_GE(seq, 1) << "launch " << launch;
    ASSERT_LE(seq, kTop) << "launch " << launch;
    // Carries only the previous number and the new one into the next restore, so each launch
    // builds on the number the last one reached.
    stored = {stored.back(), row(kOthers, seq, "新的一句")};
    advance(10'000);
  }
  const QList<json> written = saves();
  ASSERT_EQ(written.size(), 2500);
  for (const json& s : written) ASSERT_LE(s[2].get<qint64>(), kTop);
}

}  // namespace
}  // namespace parlivo::testing
