#include "config/remote_config.h"

#include <QFile>

#include "common/data_folder.h"
#include "common/json_nesting.h"
#include "common/private_file.h"
#include "config/backend_address.h"

namespace parlivo {
namespace {
std::optional<Json>& memoryCopy() {
  static std::optional<Json> copy;
  return copy;
}
}  // namespace

HttpLimits RemoteConfig::limits{std::chrono::seconds(8), std::chrono::seconds(12), std::chrono::seconds(30), kMiB};

QString RemoteConfig::cacheFilePath() {
  const QString dir = appDataDir();
  return dir.isEmpty() ? QString() : dir + QStringLiteral("/remote_config.json");
}

void RemoteConfig::forgetMemoryCopy() { memoryCopy().reset(); }

std::optional<Json> RemoteConfig::cached(const Clock& clock) {
  if (memoryCopy()) return memoryCopy();
  const QString path = cacheFilePath();
  if (path.isEmpty()) return std::nullopt;
  if (!QFile::exists(path)) return std::nullopt;
  const std::optional<QByteArray> bytes = readSmallFile(path);
  if (!bytes) return std::nullopt;
  try {
    const Json doc = parseJson(std::string_view(bytes->constData(), size_t(bytes->size())));
    if (!doc.is_object()) return std::nullopt;
    qint64 fetchedAt = 0;
    if (auto it = doc.find("fetchedAt"); it != doc.end() && !it->is_null()) {
      if (!it->is_number()) return std::nullopt;
      const double v = it->get<double>();
      if (!(v > -9.2e18 && v < 9.2e18)) return std::nullopt;
      fetchedAt = it->is_number_float() ? qint64(v) : it->get<qint64>();
    }
    auto config = doc.find("config");
    if (config == doc.end() || !config->is_object() || config->empty()) return std::nullopt;
    if (clock.nowEpochMs() - fetchedAt > kMaxAgeMs) return std::nullopt;
    memoryCopy() = *config;
    return memoryCopy();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

QCoro::Task<std::optional<Json>> RemoteConfig::refresh(const Clock& clock) {
  const std::optional<QString> base = backendBaseUrl();
  if (!base) co_return cached(clock);
  try {
    HttpClient client;
    const HttpResponse response = co_await client.get(QUrl(joinUrl(*base, QStringLiteral("/api/config"))), limits);
    if (response.status < 200 || response.status > 299) co_return cached(clock);
    const std::string text = decodeUtf8Strict(response.body).toStdString();
    Json config = parseJson(text);
    if (!config.is_object()) co_return cached(clock);
    if (config.empty()) co_return cached(clock);
    memoryCopy() = config;
    Json file = Json::object();
    file["fetchedAt"] = clock.nowEpochMs();
    file["config"] = config;
    const QString path = cacheFilePath();
    if (path.isEmpty() || !writePrivateFile(path, QByteArray::fromStdString(file.dump()))) co_return cached(clock);
    co_return config;
  } catch (const std::exception&) {
    co_return cached(clock);
  }
}

}  // namespace parlivo
