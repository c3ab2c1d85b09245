/*
 * Downloads the back-end's configuration and answers later requests from the copy it keeps. The
 * one memory copy comes first: a successful download replaces it, and the cached calls fill it
 * from the cache file while it is empty. It has no lock, so the calls that use it belong on one
 * thread; readCacheFile() touches only the file and can therefore run on a worker. Age is checked
 * when the file is read, not again for a copy already in memory.
 */
#include "config/remote_config.h"

#include <QFile>

#include "async/on_worker.h"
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

std::optional<Json> RemoteConfig::readCacheFile(qint64 nowEpochMs) {
  const QString path = cacheFilePath();
  if (path.isEmpty() || !QFile::exists(path)) return std::nullopt;
  const std::optional<QByteArray> bytes = readSmallFile(path);
  if (!bytes) return std::nullopt;
  try {
    const Json doc = parseJson(std::string_view(bytes->constData(), size_t(bytes->size())));
    if (!doc.is_object()) return std::nullopt;
    qint64 fetchedAt = 0;
    if (auto it = doc.find("fetchedAt"); it != doc.end() && !it->is_null()) {
      if (!it->is_number()) return std::nullopt;
      const double v = it->get<double>();
      // Checked before the cast, since converting a double outside qint64's range is undefined.
      // The bound, just under 2^63 (about 9.22e18), also keeps the age subtraction below from
      // overflowing.
      if (!(v > -9.2e18 && v < 9.2e18)) return std::nullopt;
      fetchedAt = it->is_number_float() ? qint64(v) : it->get<qint64>();
    }
    auto config = doc.find("config");
    if (config == doc.end() || !config->is_object() || config->empty()) return std::nullopt;
    // Exactly seven days still passes. A missing "fetchedAt" counts as 0, the epoch, and so as
    // long expired.
    if (nowEpochMs - fetchedAt > kMaxAgeMs) return std::nullopt;
    return *config;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Json> RemoteConfig::cached(const Clock& clock) {
  if (memoryCopy()) return memoryCopy();
  // When the file gives nothing the copy stays empty, so the next call tries the file again.
  memoryCopy() = readCacheFile(clock.nowEpochMs());
  return memoryCopy();
}

// (A copy is returned: QCoro's task moves from an lvalue that is co_returned.)
QCoro::Task<std::optional<Json>> RemoteConfig::cachedInBackground(const Clock& clock) {
  if (memoryCopy()) co_return std::optional<Json>(memoryCopy());
  // Read before the switch of thread, so the worker gets a plain number and never touches the
  // clock.
  const qint64 now = clock.nowEpochMs();
  std::optional<Json> read = co_await onWorker<std::optional<Json>>([now] { return readCacheFile(now); });
  // A download or another read may have set it meanwhile: that one stands.
  if (!memoryCopy()) memoryCopy() = std::move(read);
  co_return std::optional<Json>(memoryCopy());
}

namespace {
// The download: the new configuration, kept in memory and in the cache file; none on any failure
// (the memory copy is then set already when only the file could not be written).
QCoro::Task<std::optional<Json>> download(QString base, const Clock& clock) {
  try {
    HttpClient client;
    const HttpResponse response =
        co_await client.get(QUrl(joinUrl(base, QStringLiteral("/api/config"))), RemoteConfig::limits);
    if (response.status < 200 || response.status > 299) co_return std::nullopt;
    const std::string text = decodeUtf8Strict(response.body).toStdString();
    Json config = parseJson(text);
    if (!config.is_object() || config.empty()) co_return std::nullopt;
    // Set before the file is written: if the write fails this returns none, and refresh() then
    // finds the new configuration through cachedInBackground().
    memoryCopy() = config;
    Json file = Json::object();
    file["fetchedAt"] = clock.nowEpochMs();
    file["config"] = config;
    const QString path = RemoteConfig::cacheFilePath();
    if (path.isEmpty() || !writePrivateFile(path, QByteArray::fromStdString(file.dump()))) co_return std::nullopt;
    co_return config;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}
}  // namespace

QCoro::Task<std::optional<Json>> RemoteConfig::refresh(const Clock& clock) {
  if (const std::optional<QString> base = backendBaseUrl()) {
    std::optional<Json> fresh = co_await download(*base, clock);
    if (fresh) co_return fresh;
  }
  co_return co_await cachedInBackground(clock);
}

}  // namespace parlivo
