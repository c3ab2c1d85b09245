/*
 * Fetches a small JSON feed, checks its form and compares its version with the running one.
 * Transport, status and format problems are thrown, while a feed that is well formed but names no
 * newer version, or lacks the version or the address, gives an empty result. Versions are compared
 * piece by piece as numbers, so "1.10.0" is newer than "1.9.0".
 */
#include "webhook/update_check.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "common/json_nesting.h"
#include "config/deployment_settings.h"
#include "net/net_errors.h"

namespace parlivo {
namespace {
using Json = nlohmann::ordered_json;

// A piece that is absent, not plain decimal digits with an optional sign, or too large for 64 bits
// counts as 0, so "1.2" compares like "1.2.0" and "3-beta" like 0.
qint64 piece(const QStringList& pieces, int i) {
  if (i >= pieces.size()) return 0;
  static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
  const QString& p = pieces[i];
  if (!decimal.match(p).hasMatch()) return 0;
  bool ok = false;
  const qint64 v = p.toLongLong(&ok, 10);
  return ok ? v : 0;
}

QString feedText(const Json& feed, const char* key) {
  auto it = feed.find(key);
  if (it == feed.end() || it->is_null()) return {};
  if (!it->is_string())
    throw FormatError(QStringLiteral("the update feed's \"%1\" is not a text").arg(QLatin1String(key)));
  return QString::fromStdString(it->get<std::string>());
}
}  // namespace

HttpLimits updateLimits{std::chrono::seconds(8), std::chrono::seconds(12), std::chrono::seconds(30), kMiB};

int _cmp(const QString& version) {
  const QStringList mine = version.split(QLatin1Char('.'));
  const QStringList running = kRunningVersion.split(QLatin1Char('.'));
  for (int i = 0; i < 3; ++i) {
    const qint64 a = piece(mine, i);
    const qint64 b = piece(running, i);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

QCoro::Task<std::optional<UpdateInfo>> checkForUpdate() {
  QString feed;
  if (qEnvironmentVariableIsSet("ORVELLE_UPDATE_URL")) {
    feed = qEnvironmentVariable("ORVELLE_UPDATE_URL");
  } else {
    const QString site = deployment::websiteUrl();
    if (site.isEmpty()) throw NetworkError(QStringLiteral("no update feed is configured"));
    feed = joinUrl(site, QStringLiteral("/update.json"));
  }
  HttpClient client;
  const HttpResponse response = co_await client.get(QUrl(feed), updateLimits);
  if (response.status < 200 || response.status > 299) throw HttpError(QStringLiteral("HTTP %1").arg(response.status));
  const QString text = decodeUtf8Strict(response.body);
  Json json;
  try {
    json = parseJson(text);
  } catch (const std::exception& e) {
    throw FormatError(QStringLiteral("the update feed is not JSON: ") + QString::fromUtf8(e.what()));
  }
  // Without this check a JSON array would pass as "no update", because find() on a non-object
  // finds nothing.
  if (!json.is_object()) throw FormatError(QStringLiteral("the update feed is not a JSON object"));
  const QString version = feedText(json, "version");
  const QString url = feedText(json, "url");
  // Called only for its type check: the text is dropped, but notes that are, say, a number still
  // make the feed invalid.
  feedText(json, "notes");
  if (!version.isEmpty() && !url.isEmpty() && _cmp(version) > 0) co_return UpdateInfo{version, url};
  co_return std::nullopt;
}

}  // namespace parlivo
