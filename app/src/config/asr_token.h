// Temporary cloud credentials from the back-end ("/api/asr-token"), with which every Tingwu
// session and hot-word synchronisation authenticates. The last fetched ones are kept in the
// credential store under "ov-sts-token" and reused while they have more than 5 minutes left.
// Failures are quiet: no credentials is the answer.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <optional>

#include "async/clock.h"
#include "config/config_json.h"
#include "config/credential_store.h"
#include "net/http_client.h"

namespace parlivo {

struct AsrToken {
  QString accessKeyId;
  QString accessKeySecret;
  QString securityToken;
  qint64 expiration = 0;  // UTC epoch ms

  bool isValid() const;
  // Now plus `d` is strictly before the expiration.
  bool validFor(std::chrono::milliseconds d, const Clock& clock = systemClock()) const;
  Json toJson() const;
  // Absent members read as empty texts and 0; a fractional expiration is truncated; a record
  // that is not valid reads as none. Throws ConfigTypeError on a member of the wrong type.
  static std::optional<AsrToken> fromJson(const Json& json);
  bool operator==(const AsrToken&) const = default;
};

struct AsrTokenResult {
  std::optional<AsrToken> token;
};

class AsrTokenService {
 public:
  explicit AsrTokenService(CredentialStore& store, const Clock& clock = systemClock());

  // Stored credentials with more than 300 s left; else freshly fetched ones; else stored ones
  // that have not expired yet; else none.
  QCoro::Task<AsrTokenResult> ensure();
  QCoro::Task<std::optional<AsrToken>> cached();
  QCoro::Task<AsrTokenResult> _fetch();

  static inline const QString kEntryName = QStringLiteral("ov-sts-token");
  // 8 s to connect, 15 s for the answer's headers, 30 s in all; an answer of at most 1 MiB.
  static HttpLimits limits;

 private:
  CredentialStore& store_;
  const Clock& clock_;
};

}  // namespace parlivo
