/*
 * Scans the preferences for usage records, keeps those of the current local month, adds them up
 * and turns the sums into text for the panel. Reading is lenient: text that does not parse is
 * passed over and a missing number counts as 0, so one bad record leaves the rest counted. The
 * line functions work from the finished sum alone and read no preferences.
 */
#include "settings/monthly_usage.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/counts.h"
#include "common/json_nesting.h"
#include "parlivo/platform.h"

namespace parlivo {
namespace {

using Json = nlohmann::json;

const QString kUsagePrefix = QStringLiteral("usage.");

// A missing or non-numeric field gives 0, so a record without "t" is filed under the epoch's
// month.
qint64 integerOf(const Json& record, const char* key) {
  const auto v = record.find(key);
  if (v == record.end() || !v->is_number()) return 0;
  return countOf(v->get<double>());
}

// The record a preference's text holds; none when it is not a JSON object.
std::optional<Json> recordOf(const QString& text) {
  try {
    const std::string utf8 = text.toStdString();
    // Inside the try, so a throw from this check gives none, just as a parse error does.
    requireJsonNesting(utf8);
    Json record = Json::parse(utf8);
    if (record.is_object()) return record;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

MonthlyUsage sumMonthlyUsage(const Preferences& prefs, const QDateTime& now) {
  const QDate today = now.toLocalTime().date();
  MonthlyUsage sum;
  for (const QString& key : prefs.keys()) {
    if (!key.startsWith(kUsagePrefix)) continue;
    const std::optional<QString> text = prefs.stringValue(key);
    const std::optional<Json> record = text ? recordOf(*text) : std::nullopt;
    if (!record) continue;
    // "t" is in epoch milliseconds and is compared in local time: at UTC+8, 17:00 UTC on 31
    // January counts as February.
    const QDate filed = QDateTime::fromMSecsSinceEpoch(integerOf(*record, "t")).toLocalTime().date();
    if (filed.year() != today.year() || filed.month() != today.month()) continue;
    ++sum.meetings;
    sum.seconds = addCounts(sum.seconds, integerOf(*record, "s"));
    sum.inputTokens = addCounts(sum.inputTokens, integerOf(*record, "in"));
    sum.outputTokens = addCounts(sum.outputTokens, integerOf(*record, "out"));
  }
  return sum;
}

QString usageDurationText(qint64 seconds) {
  // Leftover seconds are dropped, not rounded: 3725 gives 1 hour 2 minutes.
  const qint64 h = seconds / 3600;
  const qint64 m = (seconds % 3600) / 60;
  if (h == 0) return QString::number(m) + QStringLiteral(" 分钟");
  return QString::number(h) + QStringLiteral(" 小时 ") + QString::number(m) + QStringLiteral(" 分");
}

QString tokenCountText(qint64 tokens) {
  if (tokens < 10000) return QString::number(tokens);
  return QString::number(double(tokens) / 10000.0, 'f', 1) + QStringLiteral(" 万");
}

QString usageCostText(qint64 inputTokens, qint64 outputTokens) {
  // Prices are per million tokens: 500000 in and 200000 out give 3.0 + 0.9, shown as "3.90", while
  // 1000 in alone give "0.006".
  const double cost = double(inputTokens) / 1'000'000.0 * 6.0 + double(outputTokens) / 1'000'000.0 * 4.5;
  return QString::number(cost, 'f', cost >= 0.01 ? 2 : 3);
}

QString usageMeetingsLine(const MonthlyUsage& usage) {
  return QStringLiteral("会议 ") + QString::number(usage.meetings) + QStringLiteral(" 场 · 音频 ") +
         usageDurationText(usage.seconds);
}

QString usageTokensLine(const MonthlyUsage& usage) {
  return QStringLiteral("输入 ") + tokenCountText(usage.inputTokens) + QStringLiteral(" Token · 输出 ") +
         tokenCountText(usage.outputTokens) + QStringLiteral(" Token");
}

QString usageTrafficLine(const MonthlyUsage& usage) {
  // Estimated from the duration alone: 3600 seconds give 109.86, shown as "110".
  const double mb = double(usage.seconds) * 32000.0 / 1024.0 / 1024.0;
  return QStringLiteral("流量约 ") + QString::number(mb, 'f', 0) + QStringLiteral(" MB · 预估 ¥") +
         usageCostText(usage.inputTokens, usage.outputTokens);
}

}  // namespace parlivo
