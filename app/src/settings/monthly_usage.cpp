#include "settings/monthly_usage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "common/counts.h"
#include "common/json_nesting.h"
#include "parlivo/platform.h"

namespace parlivo {
namespace {

const QString kUsagePrefix = QStringLiteral("usage.");

qint64 integerOf(const QJsonObject& record, const char* key) {
  const QJsonValue v = record.value(QLatin1String(key));
  if (!v.isDouble()) return 0;
  return countOf(v.toDouble());
}

}  // namespace

MonthlyUsage sumMonthlyUsage(const Preferences& prefs, const QDateTime& now) {
  const QDate today = now.toLocalTime().date();
  MonthlyUsage sum;
  for (const QString& key : prefs.keys()) {
    if (!key.startsWith(kUsagePrefix)) continue;
    const QJsonValue value = prefs.value(key);
    if (!value.isString() || !jsonNestingWithin(QStringView(value.toString()))) continue;
    const QJsonDocument doc = QJsonDocument::fromJson(value.toString().toUtf8());
    if (!doc.isObject()) continue;
    const QJsonObject record = doc.object();
    const QDate filed = QDateTime::fromMSecsSinceEpoch(integerOf(record, "t")).toLocalTime().date();
    if (filed.year() != today.year() || filed.month() != today.month()) continue;
    ++sum.meetings;
    sum.seconds = addCounts(sum.seconds, integerOf(record, "s"));
    sum.inputTokens = addCounts(sum.inputTokens, integerOf(record, "in"));
    sum.outputTokens = addCounts(sum.outputTokens, integerOf(record, "out"));
  }
  return sum;
}

QString usageDurationText(qint64 seconds) {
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
  const double mb = double(usage.seconds) * 32000.0 / 1024.0 / 1024.0;
  return QStringLiteral("流量约 ") + QString::number(mb, 'f', 0) + QStringLiteral(" MB · 预估 ¥") +
         usageCostText(usage.inputTokens, usage.outputTokens);
}

}  // namespace parlivo
