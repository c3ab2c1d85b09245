// The month's usage: every "usage." record of this local month summed, other months and
// unreadable records left out, and the lines the panel shows.
#include "settings/monthly_usage.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <limits>

#include "fake_platform.h"
#include "settings_fixture.h"

namespace parlivo::testing {
namespace {

// Checks how stored usage records become the month's totals and the texts made from them. The
// helper builds one record as compact JSON text; tests put such texts into fake preferences under
// "usage." keys, sum them for a given moment and compare the totals. The last test follows the
// same path through an opened settings panel. Numbers go in as doubles because that is how JSON
// values hold them here.
QString record(qint64 seconds, qint64 in, qint64 out, const QDateTime& at) {
  QJsonObject o{{"s", double(seconds)},
                {"in", double(in)},
                {"out", double(out)},
                {"w", 10},
                {"ch", 1},
                {"suspect", false},
                {"t", double(at.toMSecsSinceEpoch())}};
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

TEST(MonthlyUsage, SumsTheRecordsOfThisLocalMonthOnly) {
  const QDateTime now(QDate(2026, 3, 14), QTime(9, 30));
  FakePreferences prefs;
  // The first two records sit at the edges of March, five seconds into the 1st and a minute before
  // the end of the 31st. The second is later than "now" and still counts: the month decides, not
  // the moment.
  prefs.values.insert("usage.1", record(1800, 1000, 200, QDateTime(QDate(2026, 3, 1), QTime(0, 0, 5))));
  prefs.values.insert("usage.2", record(1800, 500, 100, QDateTime(QDate(2026, 3, 31), QTime(23, 59))));
  prefs.values.insert("usage.3", record(999, 9, 9, QDateTime(QDate(2026, 2, 28), QTime(23, 59))));  // last month
  prefs.values.insert("usage.4", record(999, 9, 9, QDateTime(QDate(2025, 3, 14), QTime(9, 0))));    // a year ago
  prefs.values.insert("usage.5", "not json");
  prefs.values.insert("usage.6", "[1,2]");
  prefs.values.insert("usage.7", QJsonObject{{"s", 5}});  // not a text
  // Token counts may be absent and count as 0, and part seconds are dropped, so this record adds
  // 60.
  prefs.values.insert("usage.8", R"({"s": 60.9, "t": )" + QString::number(now.toMSecsSinceEpoch()) + "}");
  prefs.values.insert("other.1", record(999, 9, 9, now));
  const MonthlyUsage sum = sumMonthlyUsage(prefs, now);
  // Three records count: 1800 + 1800 + 60 = 3660 s, which the line shows as 1 hour and 1 minute.
  EXPECT_EQ(sum, (MonthlyUsage{3, 3660, 1500, 300}));
  EXPECT_EQ(usageMeetingsLine(sum), "会议 3 场 · 音频 1 小时 1 分");
}

TEST(MonthlyUsage, RecordsBeyondAnyMeetingSumToTheLargestCount) {
  const QDateTime now(QDate(2026, 3, 14), QTime(9, 30));
  const QString t = QString::number(now.toMSecsSinceEpoch());
  FakePreferences prefs;
  // 9.3e18 is beyond the qint64 range of about 9.22e18, so a single value must be limited before
  // it is added. The "in" values fit one by one, but their sum doesn't, so the addition has to
  // stop at the limit too.
  prefs.values.insert("usage.1", R"({"s": 9.3e18, "in": 9e18, "out": 1, "t": )" + t + "}");
  prefs.values.insert("usage.2", R"({"s": 9e18, "in": 9e18, "out": -9.3e18, "t": )" + t + "}");
  const MonthlyUsage sum = sumMonthlyUsage(prefs, now);
  EXPECT_EQ(sum.meetings, 2);
  EXPECT_EQ(sum.seconds, std::numeric_limits<qint64>::max());
  EXPECT_EQ(sum.inputTokens, std::numeric_limits<qint64>::max());
  // −9.3e18 is first limited to the minimum; adding the other record's 1 gives the minimum plus 1.
  EXPECT_EQ(sum.outputTokens, std::numeric_limits<qint64>::min() + 1);
}

TEST(MonthlyUsage, ARecordWithoutATimeIsFiledInJanuary1970) {
  FakePreferences prefs;
  // A missing "t" reads as 0, the start of the epoch. The record is therefore kept out of 2026 but
  // found when the sum is asked for one hour after the epoch.
  prefs.values.insert("usage.1", R"({"s": 100})");
  EXPECT_EQ(sumMonthlyUsage(prefs, QDateTime(QDate(2026, 3, 14), QTime(9, 30))).meetings, 0);
  EXPECT_EQ(sumMonthlyUsage(prefs, QDateTime::fromMSecsSinceEpoch(3600'000)).meetings, 1);
}

TEST(MonthlyUsage, Texts) {
  EXPECT_EQ(usageDurationText(0), "0 分钟");
  // Minutes are cut, not rounded: 3599 s is 59 minutes, and 7322 s is two hours with 122 s left,
  // so 2 minutes.
  EXPECT_EQ(usageDurationText(3599), "59 分钟");
  EXPECT_EQ(usageDurationText(3600), "1 小时 0 分");
  EXPECT_EQ(usageDurationText(7322), "2 小时 2 分");
  EXPECT_EQ(tokenCountText(9999), "9999");
  // From 10,000 on, counts are given in units of ten thousand with one decimal, so 12345 becomes
  // 1.2.
  EXPECT_EQ(tokenCountText(10000), "1.0 万");
  EXPECT_EQ(tokenCountText(12345), "1.2 万");
  EXPECT_EQ(usageCostText(0, 0), "0.000");
  // The total is 0.0039, shown with three decimals. From 0.01 on there are two: the next case adds
  // up to 0.010005 and reads "0.01".
  EXPECT_EQ(usageCostText(500, 200), "0.004");  // 0.003 + 0.0009
  EXPECT_EQ(usageCostText(1000, 890), "0.01");  // 0.006 + 0.004005
  EXPECT_EQ(usageCostText(1'000'000, 1'000'000), "10.50");
  EXPECT_EQ(usageTokensLine({1, 0, 12345, 800}), "输入 1.2 万 Token · 输出 800 Token");
  EXPECT_EQ(usageTrafficLine({1, 3600, 0, 0}), "流量约 110 MB · 预估 ¥0.000");
}

class MonthlyUsagePanel : public SettingsFixture {};

TEST_F(MonthlyUsagePanel, ThePanelShowsThisMonthAtOpening) {
  writeFile(cwd() + "/config/asr.json", "{}");
  platform_.prefs.values.insert("usage.41", record(3600, 0, 0, clock_.now()));
  // addMonths shortens the day where needed, so this record falls in the previous month whatever
  // day the clock shows. Both records are stored before the panel opens, since it shows the usage
  // read at opening.
  platform_.prefs.values.insert("usage.40", record(3600, 0, 0, clock_.now().addMonths(-1)));
  auto state = open();
  EXPECT_EQ(state->usage().meetings, 1);
  EXPECT_EQ(state->usageMeetings(), "会议 1 场 · 音频 1 小时 0 分");
}

}  // namespace
}  // namespace parlivo::testing
