// Signed calls to the Tingwu OpenAPI: the regional endpoint, the signed request (fresh date and
// nonce per request, headers in a fixed order) and one blocking exchange over net::http_send
// (a new client per call, proxies from the environment, TLS peer and host name verified).
// Blocking: call it off the recognition runtime's threads. Nothing here is shared between calls.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "net/http.h"
#include "tingwu/signing.h"

namespace orvelle::tingwu {

inline constexpr std::string_view kApiVersion = "2023-09-30";
inline constexpr std::string_view kContentType = "application/json";

// The OpenAPI host pattern; "{region}" is replaced by the region id. It may carry a scheme
// ("http://" for loopback tests) and a port.
inline constexpr const char* kEndpointSetting = "ORVELLE_TINGWU_ENDPOINT";
inline constexpr std::string_view kDefaultEndpoint = "https://tingwu.{region}.aliyuncs.com";

// Time limits of every signed call: 8 s to connect, 15 s for the whole exchange, so that no
// call can hold a session, a stop or a hot-word sync for long.
inline constexpr std::chrono::milliseconds kConnectTimeout{8'000};
inline constexpr std::chrono::milliseconds kTotalTimeout{15'000};

struct Endpoint {
  std::string scheme;  // "https" or "http"
  std::string host;    // the URL's authority, also the signed host ("name" or "name:port")
  std::string base_url() const { return scheme + "://" + host; }
};

// The endpoint of a region from `pattern`. The region must be made of unreserved characters,
// so that it can only change the host name, never where the request goes.
Result<Endpoint> endpoint_from_pattern(std::string_view pattern, std::string_view region);
// The same with the pattern of ORVELLE_TINGWU_ENDPOINT (read on each call) or the default.
Result<Endpoint> endpoint_for(std::string_view region);

struct Credentials {
  std::string access_key_id;
  std::string access_key_secret;              // HMAC key only
  std::optional<std::string> security_token;  // sent and signed only when not empty
};

// What one call sends; the Part of the call fills it in.
struct SignedCall {
  std::string method;
  std::string path;
  std::vector<QueryPair> query;  // signed; the URL carries their canonical query
  std::string action;
  std::string body;
};

struct CallOptions {
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds total_timeout = kTotalTimeout;
  const std::atomic<bool>* cancel = nullptr;  // aborts the exchange when set
};

// The request date of `t`: "%Y-%m-%dT%H:%M:%SZ" in UTC.
std::string request_date(std::chrono::system_clock::time_point t);
// A random UUID version 4, lower-case and hyphenated, from a secure random source.
Result<std::string> new_nonce();

// The HTTP request of a signed call with the given date and nonce. Fails, naming the header but
// not its value, when a value holds a character that a header cannot carry.
Result<net::HttpRequest> signed_request(const Endpoint& endpoint, const SignedCall& call, const Credentials& creds,
                                        const std::string& date, const std::string& nonce,
                                        const CallOptions& options = {});

// Signs the call with a fresh date and nonce, sends it and returns the answer's body as text
// (decoded by the charset its content type names, else UTF-8). The HTTP status is not
// examined. A failure before an answer arrived comes under `request_failed`, one while reading
// the answer under `read_failed`.
Result<std::string> send_signed(const Endpoint& endpoint, const SignedCall& call, const Credentials& creds,
                                const CallOptions& options, std::string_view request_failed,
                                std::string_view read_failed);

// The body of an answer as text: decoded from the charset that `content_type` names, UTF-8
// (invalid bytes replaced) when it names none or one that cannot be decoded.
std::string decode_text(std::string_view body, std::string_view content_type);

// Hides the secret and the token of `creds` in texts that may echo them (service answers).
class Redactor {
 public:
  explicit Redactor(const Credentials& creds);
  std::string operator()(std::string text) const;

 private:
  std::vector<std::string> secrets_;
};

}  // namespace orvelle::tingwu
