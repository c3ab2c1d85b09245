// The remote recognition configuration of the back-end: downloaded once at start-up (not
// awaited), kept in memory for the rest of the process and in "remote_config.json" in the data
// folder, which stays usable for 7 days. Both calls fail quietly and fall back to what is kept;
// the download's fall-back reads the file on a worker thread, as it runs at start-up.
#pragma once

#include <qcoro/qcorotask.h>

#include <optional>

#include "async/clock.h"
#include "config/config_json.h"
#include "net/http_client.h"

namespace parlivo {

class RemoteConfig {
 public:
  // GET "/api/config": a non-empty object becomes the memory copy and the cache file.
  static QCoro::Task<std::optional<Json>> refresh(const Clock& clock = systemClock());
  // The memory copy, else a fresh cache file's configuration, else none.
  static std::optional<Json> cached(const Clock& clock = systemClock());
  // cached() with the cache file read on a worker thread (the memory copy stays the caller's).
  static QCoro::Task<std::optional<Json>> cachedInBackground(const Clock& clock = systemClock());
  // The cache file's configuration when it was fetched no earlier than 7 days before `nowEpochMs`;
  // touches nothing else, on any thread.
  static std::optional<Json> readCacheFile(qint64 nowEpochMs);

  static QString cacheFilePath();  // <data folder>/remote_config.json
  static constexpr qint64 kMaxAgeMs = 604'800'000;
  // 8 s to connect, 12 s for the answer's headers, 30 s in all; an answer of at most 1 MiB.
  static HttpLimits limits;

  // Tests: forget the memory copy, as in a new process.
  static void forgetMemoryCopy();
};

}  // namespace parlivo
