// The history screens' helpers: the session clock, compact token counts, the usage line in its
// three forms and its record, the speaker label, the screenshot parts, the file name, and the
// rows kept by the filters.
#include "history/history_text.h"

#include <gtest/gtest.h>

#include <limits>

#include "history/history_rows.h"

namespace parlivo::history {
namespace {

// Builds a row from the members the helpers look at. The speaker members are optional so that a
// case can tell an absent name (nullopt) from a stored but empty one ("").
HistoryRow row(SpeakerTag source, int timeMs, const QString& original, std::optional<QString> name = std::nullopt,
               std::optional<QString> id = std::nullopt, std::optional<QString> label = std::nullopt) {
  HistoryRow r;
  r.source = source;
  r.timeMs = timeMs;
  r.original = original;
  r.speakerName = std::move(name);
  r.speakerId = std::move(id);
  r.localLabel = std::move(label);
  return r;
}

TEST(HistoryHelpers, ClockRoundsToWholeSecondsAndNeverWrapsMinutes) {
  // Rounding happens before the split into minutes and seconds: 59,500 ms becomes 60 s and so
  // 01:00, not 00:60. Minutes keep counting past an hour, so 7,500,000 ms is 7,500 s, or 125:00.
  const std::pair<qint64, const char*> cases[] = {
      {0, "00:00"},      {499, "00:00"},       {500, "00:01"},       {59'500, "01:00"},
      {65'000, "01:05"}, {3'599'499, "59:59"}, {3'600'000, "60:00"}, {7'500'000, "125:00"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(_clock(ms), QString::fromLatin1(text)) << ms;
}

TEST(HistoryHelpers, StampIsTheLocalDateAndTime) {
  // The time is built as local time and converted back, so the expectation holds in whatever zone
  // the test runs. The 59 seconds are dropped, not rounded up to 09:06.
  const QDateTime local(QDate(2025, 3, 7), QTime(9, 5, 59));
  EXPECT_EQ(_stamp(local.toMSecsSinceEpoch()), "2025-03-07 09:05");
}

TEST(HistoryHelpers, CompactTokens) {
  // From 10,000 on, the count is divided by 10,000 and shown with one decimal. Rounding can carry:
  // 99,999 gives 9.9999 and reads 10.0.
  const std::pair<qint64, const char*> cases[] = {
      {0, "0"}, {9'999, "9999"}, {10'000, "1.0 万"}, {12'345, "1.2 万"}, {99'999, "10.0 万"}, {1'234'567, "123.5 万"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(_compactTokens(n), QString::fromUtf8(text)) << n;
}

TEST(HistoryHelpers, UsageLineInItsThreeForms) {
  struct Case {
    UsageFigures usage;
    const char* line;  // nullptr: no line
  };
  // Input tokens choose the form: with none, traffic is marked approximate and the 7 output tokens
  // of one case are not shown. Below 600 s the minutes have one decimal, so 599 s reads 10.0 and
  // 600 s reads 10. A price under 0.01 keeps a third decimal, and a suspect record shows a warning
  // instead of traffic and price.
  const Case cases[] = {
      {{0, 0, 0, false}, nullptr},
      {{90, 0, 0, false}, "本场用量：1.5 分钟 · 流量约 3 MB"},
      {{599, 0, 0, false}, "本场用量：10.0 分钟 · 流量约 18 MB"},
      {{600, 0, 0, false}, "本场用量：10 分钟 · 流量约 18 MB"},
      {{3600, 12'345, 2'000, false},
       "本场用量：60 分钟 · 输入 1.2 万 Token · 输出 2000 Token · 流量 110 MB · 预估 ¥0.08"},
      {{60, 1'000, 500, false}, "本场用量：1.0 分钟 · 输入 1000 Token · 输出 500 Token · 流量 2 MB · 预估 ¥0.008"},
      {{60, 2'000, 0, false}, "本场用量：1.0 分钟 · 输入 2000 Token · 输出 0 Token · 流量 2 MB · 预估 ¥0.01"},
      {{0, 0, 7, false}, "本场用量：0.0 分钟 · 流量约 0 MB"},
      {{7200, 30'000, 0, true},
       "本场用量：120 分钟 · 输入 3.0 万 Token · 输出 0 Token · ⚠ 用量异常（超出录制时长），请核对"},
  };
  for (const Case& c : cases) {
    const auto line = _usageLine(c.usage);
    if (!c.line)
      EXPECT_FALSE(line) << line->toStdString();
    else
      EXPECT_EQ(line.value_or("none").toStdString(), c.line);
  }
}

TEST(HistoryHelpers, UsageRecordIsReadMemberByMember) {
  // The default fallback of 42 stands for the time taken from the rows, so 42 in a result means
  // that no usable "s" was read.
  auto read = [](const char* json, qint64 fallback = 42) {
    const UsageFigures u = _readUsage(QString::fromUtf8(json), fallback);
    return std::tuple{u.seconds, u.input, u.output, u.suspect};
  };
  // Fractions of a second are cut off, 90.9 to 90. The members w, ch and t do not affect the
  // figures.
  EXPECT_EQ(read(R"({"s":90.9,"in":1200,"out":300,"w":80,"ch":1,"suspect":true,"t":1})"),
            std::tuple(90, 1200, 300, true));
  EXPECT_EQ(read(R"({"in":5})"), std::tuple(42, 5, 0, false)) << "no s: the rows' time stays";
  // Reading stops at the first member of the wrong type. Here "s" was already taken, "in" is a
  // string, and so the valid "out" and "suspect" after it keep their defaults.
  EXPECT_EQ(read(R"({"s":100,"in":"many","out":3,"suspect":true})"), std::tuple(100, 0, 0, false))
      << "what was read before a bad member stays";
  EXPECT_EQ(read(R"({"s":"x","in":1})"), std::tuple(42, 0, 0, false));
  EXPECT_EQ(read(R"({"s":10,"suspect":"true"})"), std::tuple(10, 0, 0, false)) << "only the value true";
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  // 9.3e18 is just above the largest qint64, about 9.22e18, and converting such a double directly
  // would be undefined behaviour in C++. The results must therefore be clamped, at the lower end
  // too.
  EXPECT_EQ(read(R"({"s":9.3e18,"in":18446744073709551615,"out":-9.3e18})"),
            std::tuple(kMax, kMax, std::numeric_limits<qint64>::min(), false))
      << "counts beyond the range end at its ends";
  // Text that does not parse, and JSON that is not an object, both count as no record: the
  // fallback time with zero tokens.
  EXPECT_EQ(read("not json"), std::tuple(42, 0, 0, false));
  EXPECT_EQ(read("[1,2]"), std::tuple(42, 0, 0, false));
  const UsageFigures absent = _readUsage(std::nullopt, 7);
  EXPECT_EQ(absent.seconds, 7);
}

TEST(HistoryHelpers, LineSpeakerTheFirstThatApplies) {
  using T = SpeakerTag;
  // A note, question, AI or screenshot prefix decides first, then a non-empty name, then a
  // numbered speaker, then the source. For the number, the local label is preferred to the id:
  // "spk-9" with a roster label gives no number, while "ospk-3" gives 3 despite a roster id. A
  // segment marker is different: it falls back to the source even when a name is stored.
  const std::pair<HistoryRow, const char*> cases[] = {
      {row(T::Others, 0, "[截图] /a.png\n字", "王芳"), "截图"},
      {row(T::Others, 0, "好", "王芳", "spk-1", "spk-1"), "王芳"},
      {row(T::Others, 0, "好", "", "spk-3", std::nullopt), "发言人 3"},
      {row(T::Others, 0, "好", std::nullopt, "roster:王芳", "ospk-3"), "发言人 3"},
      {row(T::Others, 0, "好", std::nullopt, "spk-9", "roster:李雷"), "对方"},
      {row(T::Others, 0, "好", "", "roster:王芳", std::nullopt), "对方"},
      {row(T::SelfSpeaker, 0, "好"), "我"},
      {row(T::SelfSpeaker, 0, "[截图] /b.png"), "截图"},
      // Not speech: filed under its kind, never under a participant, whatever speaker was
      // stored with it.
      {row(T::Others, 0, "[笔记] 记得发会议链接", "王经理", "spk-1", "spk-1"), "笔记"},
      {row(T::SelfSpeaker, 0, "[笔记] 自己记的", "王经理"), "笔记"},
      {row(T::Others, 0, "[提问] 谁负责？", "王经理", "spk-1", "spk-1"), "提问"},
      {row(T::SelfSpeaker, 0, "[提问] 谁负责？"), "提问"},
      {row(T::Others, 0, "[AI] 王经理负责", std::nullopt, "spk-2", "spk-2"), "AI"},
      {row(T::Others, 0, "[AI] [笔记] 引用", std::nullopt), "AI"},
      {row(T::Others, 0, "[分段] 第二部分", "王经理"), "对方"},
      // Only the prefix with its blank counts.
      {row(T::Others, 0, "[AI]没有空格"), "对方"},
      {row(T::SelfSpeaker, 0, "我说 [提问] 这个"), "我"},
  };
  for (const auto& [r, who] : cases) EXPECT_EQ(_lineSpeaker(r), QString::fromUtf8(who)) << r.original.toStdString();
}

TEST(HistoryHelpers, ShotPartsAndDisplayText) {
  // The path ends at the first line break. Later breaks belong to the recognised text and are
  // kept.
  auto parts = _shotParts("[截图] /s/1.png\n第一行\n第二行");
  EXPECT_EQ(parts.path, "/s/1.png");
  EXPECT_EQ(parts.text, "第一行\n第二行");
  parts = _shotParts("[截图] /s/2.png");
  EXPECT_EQ(parts.path, "/s/2.png");
  EXPECT_EQ(parts.text, "");
  parts = _shotParts("普通一句");
  // An ordinary line has no path at all, which is how callers can tell it from a screenshot row.
  EXPECT_FALSE(parts.path);
  EXPECT_EQ(parts.text, "普通一句");

  // Only one leading prefix is removed, so a second one stays as text. A screenshot line comes
  // back whole, because its path and text are split by _shotParts instead.
  const std::pair<const char*, const char*> display[] = {
      {"[提问] 问", "问"},
      {"[AI] 答", "答"},
      {"[笔记] 记", "记"},
      {"[分段] 段", "段"},
      {"[笔记] [分段] 两个", "[分段] 两个"},
      {"[截图] /p\n字", "[截图] /p\n字"},
      {"[AI]无空格", "[AI]无空格"},
  };
  for (const auto& [in, out] : display) EXPECT_EQ(_displayText(QString::fromUtf8(in)), QString::fromUtf8(out));
}

TEST(HistoryHelpers, ExportFileName) {
  const QDateTime now(QDate(2026, 3, 4), QTime(7, 8));
  EXPECT_EQ(_exportFileName("周会 10/12", now), "周会 10_12-20260304-0708.md");
  EXPECT_EQ(_exportFileName("a:b?c", now), "a_b_c-20260304-0708.md");
  EXPECT_EQ(_exportFileName(R"(\/:*?"<>|)", now), "_________-20260304-0708.md") << "each one, runs kept";

  // A long title is cut at a character boundary so that the whole name fits 255 bytes.
  const QString title = QString(100, u'会');  // 300 bytes of UTF-8
  const QString name = _exportFileName(title, now);
  EXPECT_LE(name.toUtf8().size(), kMaxFileNameBytes);
  // The suffix "-20260304-0708.md" takes 17 of the 255 bytes and leaves 238. At 3 bytes each, 79
  // characters fit (237 bytes), for a name of 254 bytes.
  EXPECT_EQ(name, QString(79, u'会') + "-20260304-0708.md");
  // Four-byte characters are not split.
  const QString emoji = QString::fromUtf8("😀").repeated(70);
  const QString cut = _exportFileName(emoji, now);
  EXPECT_LE(cut.toUtf8().size(), kMaxFileNameBytes);
  // With 4-byte characters, 238 bytes hold 59 of them (236). Each is a surrogate pair in a
  // QString, so the cut must not fall between its two halves.
  EXPECT_TRUE(cut.startsWith(QString::fromUtf8("😀").repeated(59) + "-")) << cut.toStdString();
}

TEST(HistoryHelpers, VisibleRowsUnderRangeAndSpeaker) {
  using T = SpeakerTag;
  // The last row is earlier than the two before it, so neither the filter nor the maximum may
  // assume that rows are sorted by time.
  const QList<HistoryRow> rows{row(T::SelfSpeaker, 12'399, "a"), row(T::Others, 12'400, "b"),
                               row(T::SelfSpeaker, 30'001, "c"), row(T::Others, 30'002, "d"),
                               row(T::SelfSpeaker, 20'000, "e")};
  EXPECT_EQ(_visibleLines(rows, std::nullopt, std::nullopt), (QList<int>{0, 1, 2, 3, 4}));
  // The bounds are rounded to whole milliseconds and both are inclusive: 12,400.4 becomes 12,400
  // and keeps "b", 30,000.6 becomes 30,001 and keeps "c" but not "d". The result holds row indexes
  // in list order, not sorted by time.
  EXPECT_EQ(_visibleLines(rows, std::nullopt, TimeRange{12'400.4, 30'000.6}), (QList<int>{1, 2, 4}));
  EXPECT_EQ(_visibleLines(rows, T::SelfSpeaker, TimeRange{12'400.4, 30'000.6}), (QList<int>{2, 4}));
  EXPECT_EQ(_visibleLines(rows, T::Others, std::nullopt), (QList<int>{1, 3}));
  // The greatest time, not the last row's.
  EXPECT_EQ(_maxTimeMs(rows), 30'002);
  EXPECT_EQ(_maxTimeMs({}), 0);
}

}  // namespace
}  // namespace parlivo::history
