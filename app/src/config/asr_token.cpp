/*
 * Supplies the temporary credentials, from the credential store when they last long enough and
 * from the back-end otherwise. ensure() drives the rest: cached() reads the stored entry, _fetch()
 * asks the back-end and stores what it got, and both turn exceptions into an empty result. The
 * stored text and the back-end's answer have the same JSON form, so AsrToken::fromJson() checks
 * both.
 */
#include "config/asr_token.h"

#include "common/json_nesting.h"
#include "config/backend_address.h"

namespace parlivo {
namespace cj = configjson;

HttpLimits AsrTokenService::limits{std::chrono::seconds(8), std::chrono::seconds(15), std::chrono::seconds(30), kMiB};

bool AsrToken::isValid() const {
  // Zero stands for a missing expiration, so it counts as incomplete like an empty text.
  return !accessKeyId.isEmpty() && !accessKeySecret.isEmpty() && !securityToken.isEmpty() && expiration != 0;
}

bool AsrToken::validFor(std::chrono::milliseconds d, const Clock& clock) const {
  return clock.nowEpochMs() + d.count() < expiration;
}

Json AsrToken::toJson() const {
  Json j = Json::object();
  j["accessKeyId"] = cj::toStd(accessKeyId);
  j["accessKeySecret"] = cj::toStd(accessKeySecret);
  j["securityToken"] = cj::toStd(securityToken);
  j["expiration"] = expiration;
  return j;
}

std::optional<AsrToken> AsrToken::fromJson(const Json& json) {
  if (!json.is_object()) throw ConfigTypeError(QStringLiteral("type error: credentials must be an object"));
  AsrToken t;
  t.accessKeyId = cj::text(json, "accessKeyId", QStringLiteral("accessKeyId")).value_or(QString());
  t.accessKeySecret = cj::text(json, "accessKeySecret", QStringLiteral("accessKeySecret")).value_or(QString());
  t.securityToken = cj::text(json, "securityToken", QStringLiteral("securityToken")).value_or(QString());
  if (auto it = json.find("expiration"); it != json.end() && !it->is_null()) {
    if (!it->is_number()) throw ConfigTypeError(QStringLiteral("type error: \"expiration\" must be a number"));
    if (it->is_number_float()) {
      const double v = it->get<double>();
      // The bounds lie just inside qint64's range, since converting a double beyond it is
      // undefined; the negated test also refuses NaN. So 1e19 throws, while 1700000000000.7 passes
      // and becomes 1700000000000.
      if (!(v > -9.2e18 && v < 9.2e18))
        throw ConfigTypeError(QStringLiteral("type error: \"expiration\" out of range"));
      t.expiration = qint64(v);
    } else {
      t.expiration = it->get<qint64>();
    }
  }
  if (!t.isValid()) return std::nullopt;
  return t;
}

AsrTokenService::AsrTokenService(CredentialStore& store, const Clock& clock) : store_(store), clock_(clock) {}

QCoro::Task<std::optional<AsrToken>> AsrTokenService::cached() {
  try {
    const std::optional<QString> text = co_await store_.read(kEntryName);
    if (!text) co_return std::nullopt;
    const Json json = parseJson(*text);
    co_return AsrToken::fromJson(json);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

QCoro::Task<AsrTokenResult> AsrTokenService::_fetch() {
  const std::optional<QString> base = backendBaseUrl();
  if (!base) co_return AsrTokenResult{};
  try {
    std::optional<AsrToken> token;
    {
      // The block ends the client and the response before the store is awaited; the token outlives
      // them.
      HttpClient client;
      const HttpResponse response =
          co_await client.get(QUrl(joinUrl(*base, QStringLiteral("/api/asr-token"))), limits);
      if (response.status < 200 || response.status > 299) co_return AsrTokenResult{};
      const Json json = parseJson(decodeUtf8Strict(response.body));
      token = AsrToken::fromJson(json);
    }
    // An incomplete answer leaves the store untouched, so ensure() can still fall back on the
    // earlier entry.
    if (!token) co_return AsrTokenResult{};
    const QString text = QString::fromStdString(token->toJson().dump());
    // The write's result is not examined: credentials that could not be stored are still returned.
    co_await store_.write(kEntryName, text);
    co_return AsrTokenResult{token};
  } catch (const std::exception&) {
    co_return AsrTokenResult{};
  }
}

QCoro::Task<AsrTokenResult> AsrTokenService::ensure() {
  const std::optional<AsrToken> stored = co_await cached();
  // With now at 1,000,000 and an expiration of 1,300,000, the sum equals the expiration, so the
  // strict test fails and a fetch follows. If that gives nothing, the test below passes with 0 ms.
  // It reads the clock again, so credentials that expired during the fetch are not returned.
  if (stored && stored->validFor(std::chrono::seconds(300), clock_)) co_return AsrTokenResult{stored};
  AsrTokenResult fetched = co_await _fetch();
  if (fetched.token) co_return fetched;
  if (stored && stored->validFor(std::chrono::milliseconds(0), clock_)) co_return AsrTokenResult{stored};
  co_return AsrTokenResult{};
}

}  // namespace parlivo
