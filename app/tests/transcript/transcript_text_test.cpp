// Text functions of the transcript: normalisation with surrogate pairs, counted characters,
// script classes and the split, the longest common substring, the overlap trim, similarity.
#include "transcript/transcript_text.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace parlivo;
using namespace parlivo::transcript;

namespace {

// U+20000 (CJK extension B, a letter outside the BMP) and U+1F600 (an emoji, a symbol).
const QString kAstralLetter = QString::fromUcs4(U"\U00020000");
const QString kEmoji = QString::fromUcs4(U"\U0001F600");

TEST(NormalizeTest, DropsSpacePunctuationAndSymbolsAndLowersCase) {
  struct Case {
    QString in, out;
  } cases[] = {
      {"Hello, World!", "helloworld"},
      {"你好，世界。", "你好世界"},
      {"  a+b=c $5 ", "abc5"},
      {"ÀÉÎ", "àéî"},
      {"Σ ω", "σω"},
      {QStringLiteral("x") + kEmoji + "y", "xy"},                              // the pair is one symbol
      {QStringLiteral("x") + kAstralLetter + "y", "x" + kAstralLetter + "y"},  // the pair is one letter
      {"", ""},
      // long runs of ideographs, up to the ends of their block and just past them
      {"今天我们讨论第三季度的预算安排，然后看人员。", "今天我们讨论第三季度的预算安排然后看人员"},
      {QString::fromUtf16(u"一二三四五六七鿿䷿一二三四五六七八九ꀀ"),
       QString::fromUtf16(u"一二三四五六七鿿一二三四五六七八九ꀀ")},
      {QStringLiteral("第一第二第三第四") + kAstralLetter + kEmoji + "AB第五第六第七第八",
       QStringLiteral("第一第二第三第四") + kAstralLetter + "ab第五第六第七第八"},
  };
  for (const auto& c : cases) EXPECT_EQ(_normalize(c.in), c.out) << c.in.toStdString();
}

TEST(ScriptClassTest, MixedScriptAcrossLongRunsOfIdeographs) {
  struct Case {
    QString text;
    bool mixed;
  } cases[] = {
      {"今天我们讨论第三季度的预算安排然后看人员", false},
      {"今天我们讨论第三季度的预算 and the budget", true},
      {"budget: 今天我们讨论第三季度的预算", true},
      {"今天我们讨论第三季度的预算안녕", true},
      {"12，今天我们讨论第三季度的预算。", false},
  };
  for (const auto& c : cases) EXPECT_EQ(_mixedScript(c.text), c.mixed) << c.text.toStdString();
}

TEST(NormalizeTest, LowerCasingNeverChangesTheLengthOfWhatIsKept) {
  // U+0130 lower-cases to two units in full case mapping; kept units must match counted units.
  const QString text = QString::fromUtf16(u"\u0130stanbul \u1E9E");
  const QString norm = _normalize(text);
  qsizetype letters = 0;
  for (QChar c : text)
    if (!c.isSpace()) ++letters;
  EXPECT_EQ(norm.size(), letters);
  EXPECT_EQ(_rawIndexAfter(text, norm.size()), text.size());
}

TEST(RawIndexAfterTest, CountsKeptUnitsAndNeverSplitsAPair) {
  const QString pairText = QStringLiteral("a ") + kAstralLetter + QStringLiteral(", b");
  struct Case {
    QString text;
    qsizetype n, index;
  } cases[] = {
      {"ab, cd", 2, 2},  // after "b"
      {"ab, cd", 3, 5},  // after "c", past ", "
      {"ab, cd", 9, 6},  // fewer counted: the raw length
      {pairText, 1, 1},  // after "a"
      {pairText, 2, 4},  // n lands inside the pair: after the whole pair
      {pairText, 3, 4},  // after the pair
      {pairText, 4, 7},  // after "b"
      {"，，好", 1, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(_rawIndexAfter(c.text, c.n), c.index) << c.text.toStdString() << " " << c.n;
}

TEST(ScriptClassTest, RangesAndFirstMatch) {
  struct Case {
    char32_t cp;
    int cls;
  } cases[] = {{U'你', 1}, {U'の', 1}, {U'カ', 1}, {0x3400, 1}, {U'한', 2}, {0x1100, 2}, {0x3131, 2},
               {U'A', 3},  {U'z', 3},  {U'é', 3},  {0x24F, 3},  {U'Ж', 4},  {U'ب', 5},   {U'ก', 6},
               {U'क', 7},  {U'λ', 8},  {U'ש', 8},  {U'5', 0},   {U' ', 0},  {U'，', 0},  {0x20000, 0}};
  for (const auto& c : cases) EXPECT_EQ(scriptClassOf(c.cp), c.cls) << std::hex << uint32_t(c.cp);
}

TEST(ScriptSplitTest, PiecesFollowScriptsAndJoinBackToTheText) {
  const QString text = QStringLiteral("Hello 你好世界 안녕하세요");
  const auto pieces = _splitByScript(text);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].text, "Hello ");
  EXPECT_EQ(pieces[1].text, "你好世界 ");
  EXPECT_EQ(pieces[2].text, "안녕하세요");
  EXPECT_EQ(pieces[1].scriptLen, 4);
  EXPECT_TRUE(_mixedScript(text));

  // Leading class-0 characters join the first script; digits stay with what they follow.
  const auto lead = _splitByScript(QStringLiteral("12, ok 3 好"));
  ASSERT_EQ(lead.size(), 2u);
  EXPECT_EQ(lead[0].text, "12, ok 3 ");
  EXPECT_EQ(lead[1].text, "好");
  EXPECT_FALSE(_mixedScript(QStringLiteral("only latin 123")));
  EXPECT_EQ(_splitByScript(QStringLiteral("123")).size(), 1u);
  EXPECT_EQ(_splitByScript(QStringLiteral("123"))[0].scriptLen, 0);
}

TEST(ScriptKindTest, MostCodePointsAndFirstMetOnTies) {
  EXPECT_EQ(_scriptKind(QStringLiteral("ab 你好世")), 1);
  EXPECT_EQ(_scriptKind(QStringLiteral("ab 你好")), 3);  // tie: Latin met first
  EXPECT_EQ(_scriptKind(QStringLiteral("123 !")), -1);
}

TEST(LcsTest, LongestRunWithFirstFoundOnTies) {
  struct Case {
    QString a, b;
    int len, aStart, bStart;
  } cases[] = {
      {"abcdef", "zzcdezz", 3, 2, 2},
      {"abXab", "ab", 2, 0, 0},  // two equal runs in a: the first
      {"", "abc", 0, 0, 0},
      {"abc", "xyz", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto r = _lcs(c.a, c.b);
    EXPECT_EQ(r.len, c.len) << c.a.toStdString();
    if (c.len > 0) {
      EXPECT_EQ(r.aStart, c.aStart) << c.a.toStdString();
      EXPECT_EQ(r.bStart, c.bStart) << c.a.toStdString();
    }
  }
}

TEST(LcsTest, OnlyTheWindowsOf320UnitsAreCompared) {
  const QString common = QStringLiteral("0123456789");
  // The run lies at the start of a long a: outside a's last 320 units.
  const QString a = common + QString(400, QLatin1Char('x'));
  EXPECT_EQ(_lcs(a, common).len, 0);
  // Inside the windows, a's index counts from the start of the whole text.
  const QString a2 = QString(400, QLatin1Char('x')) + common;
  const auto r = _lcs(a2, common + QString(400, QLatin1Char('y')));
  EXPECT_EQ(r.len, 10);
  EXPECT_EQ(r.aStart, 400);
  EXPECT_EQ(r.bStart, 0);
}

TEST(TrimOverlapTest, CutsARepeatedBeginningAndUpToTwoUnitsBeforeIt) {
  struct Case {
    QString prev, cur, out;
  } cases[] = {
      {"我们下午讨论预算的问题", "预算的问题，然后看进度", "然后看进度"},                // overlap of 5: too short
      {"今天我们讨论第三季度预算", "第三季度预算，然后是人员安排", "，然后是人员安排"},  // 6 units
      {"今天我们讨论第三季度预算", "嗯，第三季度预算然后是人员", "然后是人员"},          // after 1 unit
      {"今天我们讨论第三季度预算", "那么嗯第三季度预算然后", "那么嗯第三季度预算然后"},  // 3 units before: kept
      {"甲乙丙丁戊己甲乙丙丁戊己", "甲乙丙丁戊己甲乙丙丁戊己庚", "庚"},                  // the longest overlap, all of prev
      {"", "abc", "abc"},
  };
  // The first case has only a 5-unit overlap and stays whole.
  cases[0].out = cases[0].cur;
  for (const auto& c : cases) EXPECT_EQ(_trimOverlap(c.prev, c.cur), c.out) << c.cur.toStdString();
}

TEST(SimilarityTest, BigramJaccardWithTheContainmentFloor) {
  EXPECT_DOUBLE_EQ(_similarity(QStringLiteral("abc"), QStringLiteral("abc")), 1.0);
  EXPECT_DOUBLE_EQ(_similarity(QStringLiteral(""), QStringLiteral("abc")), 0.0);
  EXPECT_DOUBLE_EQ(_similarity(QStringLiteral("a"), QStringLiteral("a")), 1.0);
  EXPECT_DOUBLE_EQ(_similarity(QStringLiteral("a"), QStringLiteral("b")), 0.0);
  // {ab, bc} against {ab, bc, cd}: 2/3, but the longer contains the shorter: 0.9.
  EXPECT_DOUBLE_EQ(_similarity(QStringLiteral("abc"), QStringLiteral("abcd")), 0.9);
  // Contained but shorter than half: plain Jaccard 1/5.
  EXPECT_DOUBLE_EQ(_similarity(QStringLiteral("ab"), QStringLiteral("abcdef")), 0.2);
  // {ab, bc, cd} against {ab, bc, ce}: 2/4.
  EXPECT_DOUBLE_EQ(_similarity(QStringLiteral("abcd"), QStringLiteral("abce")), 0.5);
}

TEST(BigramsTest, AreTheDistinctPairs) {
  std::mt19937 rng(9);
  // Units from a few ranges, so that every byte of a packed pair varies in some texts and
  // stays the same in others.
  const char16_t bases[] = {u'a', 0x4E00, 0x9F00, 0xD800};
  for (int round = 0; round < 300; ++round) {
    const int length = 1 + int(rng() % 400);
    const char16_t base = bases[rng() % 4];
    const int spread = 1 + int(rng() % 300);
    QString s;
    for (int i = 0; i < length; ++i) s += QChar(char16_t(base + rng() % spread));
    std::set<quint32> expected;
    for (qsizetype i = 0; i + 1 < s.size(); ++i) expected.insert(quint32(s[i].unicode()) << 16 | s[i + 1].unicode());
    if (s.size() == 1) expected.insert(quint32(0xFFFF) << 16 | s[0].unicode());
    SCOPED_TRACE(round);
    EXPECT_EQ(_bigrams(s), Bigrams(expected.begin(), expected.end()));
  }
}

// The measure against the Jaccard index counted on ordered sets, over texts of few units (many
// repeated pairs), of one unit, with NUL units (the pair packed as 0) and far apart in length.
TEST(SimilarityTest, MeasureIsTheJaccardIndexOfTheDistinctPairs) {
  std::mt19937 rng(11);
  auto pairs = [](const QString& s) {
    std::set<quint32> out;
    for (qsizetype i = 0; i + 1 < s.size(); ++i) out.insert(quint32(s[i].unicode()) << 16 | s[i + 1].unicode());
    if (s.size() == 1) out.insert(quint32(0xFFFF) << 16 | s[0].unicode());
    return out;
  };
  const char16_t alphabets[][3] = {{0, u'a', u'b'}, {0x4E00, 0x4E01, 0x4E02}, {u'x', 0, 0x9FA5}};
  for (int round = 0; round < 2000; ++round) {
    const auto& alphabet = alphabets[rng() % 3];
    auto make = [&](int length) {
      QString s;
      for (int i = 0; i < length; ++i) s += QChar(alphabet[rng() % 3]);
      return s;
    };
    const QString a = make(1 + int(rng() % 40)), b = make(1 + int(rng() % 120));
    const std::set<quint32> pa = pairs(a), pb = pairs(b);
    size_t common = 0;
    for (quint32 k : pa) common += pb.count(k);
    double expected = double(common) / double(pa.size() + pb.size() - common);
    const bool aShorter = a.size() <= b.size();
    const QString& shorter = aShorter ? a : b;
    const QString& longer = aShorter ? b : a;
    if (a == b) expected = 1;
    else if (expected < 0.9 && shorter.size() * 2 >= longer.size() && common == (aShorter ? pa : pb).size() &&
             longer.contains(shorter))
      expected = 0.9;
    SCOPED_TRACE(round);
    const Bigrams ba = _bigrams(a), bb = _bigrams(b);
    EXPECT_EQ(ba.size(), pa.size());
    EXPECT_DOUBLE_EQ(_similarity(a, ba, b, bb), expected);
    for (double t : {0.3, 0.6, 0.9}) EXPECT_EQ(_similarAtLeast(a, ba, b, bb, t), expected >= t) << t;
  }
}

TEST(SimilarityTest, ThresholdTestAgreesWithTheMeasure) {
  std::mt19937 rng(5);
  int ruledOut = 0;
  auto make = [&](int length, int alphabet) {
    QString s;
    for (int i = 0; i < length; ++i) s += QChar(char16_t(0x4E00 + rng() % alphabet));
    return s;
  };
  int reached = 0;
  for (int round = 0; round < 3000; ++round) {
    const int alphabet = 2 + int(rng() % 40);
    const QString a = make(1 + int(rng() % 250), alphabet);
    QString b;
    switch (round % 4) {
      case 0:  // another text
        b = make(1 + int(rng() % 250), alphabet);
        break;
      case 1:  // a few units changed
        b = a;
        for (int k = int(rng() % 4); k > 0; --k) b[int(rng() % b.size())] = QChar(char16_t(0x4E00 + rng() % alphabet));
        break;
      case 2:  // a piece of it, at least half (the floor) or less
        b = a.mid(int(rng() % (a.size() / 3 + 1)), a.size() / 2 + int(rng() % (a.size() / 2 + 1)));
        break;
      default:  // itself with more around it
        b = make(int(rng() % 30), alphabet) + a + make(int(rng() % 30), alphabet);
        break;
    }
    const Bigrams ba = _bigrams(a), bb = _bigrams(b);
    const BigramSignature sa = _bigramSignature(a), sb = _bigramSignature(b);
    for (double t : {0.2, 0.6, 0.9, 0.95}) {
      SCOPED_TRACE(round);
      const bool expected = _similarity(a, ba, b, bb) >= t;
      EXPECT_EQ(_similarAtLeast(a, ba, b, bb, t), expected) << t;
      // The signatures never rule out a pair that is similar enough.
      if (expected) EXPECT_FALSE(_signaturesRuleOut(a, sa, b, sb, t)) << t;
      reached += expected;
      ruledOut += _signaturesRuleOut(a, sa, b, sb, t);
    }
  }
  EXPECT_GT(reached, 1000);
  EXPECT_GT(ruledOut, 500);
}

TEST(SimilarityTest, SignaturesRuleOutUnrelatedSentencesAndKeepNearCopies) {
  std::mt19937 rng(9);
  auto make = [&](int length) {
    QString s;
    for (int i = 0; i < length; ++i) s += QChar(char16_t(0x4E00 + rng() % 500));
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const QString a = make(20 + int(rng() % 200)), other = make(20 + int(rng() % 200));
    QString near = a;
    near[int(rng() % near.size())] = QChar(u'的');
    EXPECT_TRUE(_signaturesRuleOut(a, _bigramSignature(a), other, _bigramSignature(other), 0.9));
    EXPECT_FALSE(_signaturesRuleOut(a, _bigramSignature(a), near, _bigramSignature(near), 0.6));
  }
  // One-unit and empty texts, and a text with itself.
  const QString one = QStringLiteral("好"), empty;
  EXPECT_FALSE(_signaturesRuleOut(one, _bigramSignature(one), one, _bigramSignature(one), 0.9));
  EXPECT_FALSE(_signaturesRuleOut(one, _bigramSignature(one), empty, _bigramSignature(empty), 0.9));
  EXPECT_EQ(_bigramSignature(one).most, 1u);
  EXPECT_EQ(_bigramSignature(one).fewest, 1u);
}

TEST(CommonRunTest, AgreesWithTheLongestCommonSubstring) {
  std::mt19937 rng(3);
  for (int round = 0; round < 400; ++round) {
    // Small alphabets give many runs; some texts are longer than the windows.
    const int alphabet = 2 + int(rng() % 6);
    auto make = [&](int length) {
      QString s;
      for (int i = 0; i < length; ++i) s += QChar(char16_t(0x4E00 + rng() % alphabet));
      return s;
    };
    const QString a = make(int(rng() % 400));
    QString b = make(int(rng() % 400));
    if (round % 3 == 0 && a.size() > 20) b.insert(int(rng() % (b.size() + 1)), a.mid(a.size() - 15, 12));
    SCOPED_TRACE(round);
    const int longest = _lcs(a, b).len;
    for (int n : {1, 3, 4, 5, 10, 17}) EXPECT_EQ(hasCommonRun(a, b, n), longest >= n) << n;
  }
}

}  // namespace
