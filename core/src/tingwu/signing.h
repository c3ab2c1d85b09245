// Alibaba Cloud V3 request signature ("ACS3-HMAC-SHA256") for the Tingwu OpenAPI.
// Everything here is pure: no clock, no random numbers, no I/O; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvelle::tingwu {

inline constexpr std::string_view kSignatureAlgorithm = "ACS3-HMAC-SHA256";

// A query key and value, both unencoded.
using QueryPair = std::pair<std::string, std::string>;

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// HMAC-SHA256 (RFC 2104) of `data` under `key`, as 64 lower-case hex digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

// True for the 66 bytes A-Z a-z 0-9 - . _ ~
bool is_unreserved(char c);
bool all_unreserved(std::string_view text);

// Every byte that is not unreserved becomes "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

// Pairs stably sorted by raw key bytes, each "key=value" percent-encoded, joined by "&".
std::string canonical_query_string(const std::vector<QueryPair>& pairs);

// The inputs of one signature. `host` is the text of the request URL's authority.
struct RequestToSign {
  std::string method;
  std::string path;  // signed as given
  std::string host;
  std::string action;
  std::string version;
  std::vector<QueryPair> query;
  std::string body;
  std::string access_key_id;
  std::string access_key_secret;
  std::string date;   // "%Y-%m-%dT%H:%M:%SZ"
  std::string nonce;  // UUID v4
  std::optional<std::string> content_type;
  std::optional<std::string> security_token;  // empty counts as none
};

// The canonical request text and the string to sign built from it.
std::string canonical_request(const RequestToSign& r);
std::string string_to_sign(const RequestToSign& r);

// "ACS3-HMAC-SHA256 Credential=<id>,SignedHeaders=<names>,Signature=<hex>"
std::string build_authorization(const RequestToSign& r);

}  // namespace orvelle::tingwu
