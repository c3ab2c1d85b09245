// The recognition usage of the current month: the per-session usage records ("usage." and a
// session id, a JSON object as text) summed over the records filed under this local month, and
// the panel's lines about them.
#pragma once

#include <QDateTime>
#include <QString>

namespace parlivo {

class Preferences;

struct MonthlyUsage {
  qint64 meetings = 0;
  qint64 seconds = 0;
  qint64 inputTokens = 0;
  qint64 outputTokens = 0;
  bool operator==(const MonthlyUsage&) const = default;
};

// Sums the records whose "t" lies in the local year and month of `now`. A record that is not
// the text of a JSON object is skipped.
MonthlyUsage sumMonthlyUsage(const Preferences& prefs, const QDateTime& now);

// "59 分钟", "1 小时 0 分".
QString usageDurationText(qint64 seconds);
// 9999 → "9999"; 12345 → "1.2 万".
QString tokenCountText(qint64 tokens);
// The estimated cost in yuan: two decimals from 0.01 up, else three.
QString usageCostText(qint64 inputTokens, qint64 outputTokens);

// The three lines of the usage group.
QString usageMeetingsLine(const MonthlyUsage& usage);
QString usageTokensLine(const MonthlyUsage& usage);
QString usageTrafficLine(const MonthlyUsage& usage);

}  // namespace parlivo
