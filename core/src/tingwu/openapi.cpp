/*
 * Carries one signed HTTP call to the service and hands back its answer as UTF-8 text. The
 * endpoint comes from a setting or its default, with the region filled in. send_signed then draws
 * a nonce, takes the current time, lets signed_request build the headers and the signature, sends,
 * and decodes the body by its declared charset. The host is part of what is signed, so it is
 * normalized before that. Redactor stands apart: callers use it to mask credentials in the texts
 * they report.
 */
#include "tingwu/openapi.h"

#include <iconv.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <memory>

#include "common/env.h"
#include "common/utf8.h"

namespace orvelle::tingwu {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char above 0x7F can have; hence the
  // cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Bytes a header value cannot carry: controls other than tab, and DEL.
bool valid_header_value(std::string_view v) {
  for (char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// The charset parameter of a content type, or empty.
std::string charset_of(std::string_view content_type) {
  // Only the search uses the lowered copy. It has the same length, so a position in it also fits
  // the original, from which the value is taken. For `text/plain; charset="GBK"` the semicolon is
  // at 10, the name starts at 12, and the result is GBK without quotes.
  const std::string lower = ascii_lower(content_type);
  size_t pos = 0;
  while ((pos = lower.find(';', pos)) != std::string::npos) {
    ++pos;
    while (pos < lower.size() && (lower[pos] == ' ' || lower[pos] == '\t')) ++pos;
    // Another parameter: the search goes on at the next semicolon. pos is at most the size here,
    // which compare accepts.
    if (lower.compare(pos, 8, "charset=") != 0) continue;
    std::string value(content_type.substr(pos + 8));
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

// Lets a unique_ptr close the converter on every way out of decode_text.
struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

}  // namespace

Result<Endpoint> endpoint_from_pattern(std::string_view pattern, std::string_view region) {
  // Keeps the region from changing the shape of the address: a slash, an @ or a colon in it is
  // refused.
  if (!all_unreserved(region)) return Error("region is not made of the characters A-Z a-z 0-9 - . _ ~");
  std::string text(pattern);
  // Ends because an accepted region has no braces and so cannot bring in a new placeholder.
  for (size_t at; (at = text.find("{region}")) != std::string::npos;) text.replace(at, 8, region);

  // A pattern without a scheme gets https.
  Endpoint ep{"https", {}};
  std::string_view rest = text;
  if (const size_t sep = rest.find("://"); sep != std::string_view::npos) {
    ep.scheme = ascii_lower(rest.substr(0, sep));
    rest.remove_prefix(sep + 3);
    if (ep.scheme != "https" && ep.scheme != "http")
      return Error(std::string(kEndpointSetting) + ": the scheme must be https or http");
  }
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // Trailing slashes are gone by now, so a slash still found means a path. User info, a query and
  // white space are refused too.
  const bool bad = rest.empty() || rest.find_first_of("/?#@ \t\r\n") != std::string_view::npos;
  if (bad) return Error(std::string(kEndpointSetting) + ": expected a host with an optional scheme and port");
  ep.host = std::string(rest);
  // The client leaves a default port out of the Host header; the signed host does the same.
  const std::string_view default_port = ep.scheme == "https" ? ":443" : ":80";
  // With https "host:443" becomes "host", while "host:80" stays as it is.
  if (ends_with(ep.host, default_port)) ep.host.resize(ep.host.size() - default_port.size());
  return ep;
}

Result<Endpoint> endpoint_for(std::string_view region) {
  return endpoint_from_pattern(env_or(kEndpointSetting, std::string(kDefaultEndpoint)), region);
}

// UTC in whole seconds; the epoch itself gives "1970-01-01T00:00:00Z".
std::string request_date(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

Result<std::string> new_nonce() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return Error("no secure random source for the request nonce");
  // Keeps the low four bits and sets the high four to 4: 0xAB becomes 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  // Keeps the low six bits and sets the top two to 10: 0xFF becomes 0xBF.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4 hyphens
    // make the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

Result<net::HttpRequest> signed_request(const Endpoint& endpoint, const SignedCall& call, const Credentials& creds,
                                        const std::string& date, const std::string& nonce, const CallOptions& options) {
  // Each value signed here must equal the one sent below; a change to one side alone breaks the
  // signature.
  RequestToSign sign;
  sign.method = call.method;
  sign.path = call.path;
  sign.host = endpoint.host;
  sign.action = call.action;
  sign.version = std::string(kApiVersion);
  sign.query = call.query;
  sign.body = call.body;
  sign.access_key_id = creds.access_key_id;
  sign.access_key_secret = creds.access_key_secret;
  sign.date = date;
  sign.nonce = nonce;
  sign.content_type = std::string(kContentType);
  // An empty token counts as none: it is neither signed nor sent as a header.
  if (creds.security_token && !creds.security_token->empty()) sign.security_token = creds.security_token;

  net::HttpRequest req;
  req.method = call.method;
  req.url = endpoint.base_url() + call.path;
  if (const std::string query = canonical_query_string(call.query); !query.empty()) req.url += "?" + query;
  req.headers = {
      {"x-acs-action", call.action},
      {"x-acs-version", std::string(kApiVersion)},
      {"x-acs-date", date},
      {"x-acs-signature-nonce", nonce},
      {"x-acs-content-sha256", sha256_hex(call.body)},
      {"content-type", std::string(kContentType)},
      {"authorization", build_authorization(sign)},
  };
  if (sign.security_token) req.headers.emplace_back("x-acs-security-token", *sign.security_token);
  // Runs after the last header is added, so that each one is checked. The error names the header
  // but not its value, which may be a credential.
  for (const auto& [name, value] : req.headers) {
    if (!valid_header_value(value)) return Error("header `" + name + "` holds a character that a header cannot carry");
  }
  req.body = call.body;
  req.connect_timeout = options.connect_timeout;
  req.total_timeout = options.total_timeout;
  req.cancel = options.cancel;
  return req;
}

Result<std::string> send_signed(const Endpoint& endpoint, const SignedCall& call, const Credentials& creds,
                                const CallOptions& options, std::string_view request_failed,
                                std::string_view read_failed) {
  // Nonce and date are made anew for each call, so a signed request is not used twice.
  auto nonce = new_nonce();
  if (!nonce) return std::move(nonce).error().context(std::string(request_failed));
  auto req = signed_request(endpoint, call, creds, request_date(std::chrono::system_clock::now()), *nonce, options);
  if (!req) return std::move(req).error().context(std::string(request_failed));
  bool answered = false;
  // Tells the two kinds of failure apart: the error gets the read_failed context if the flag was
  // set by then, else request_failed.
  req->answered = &answered;
  auto res = net::http_send(*req);
  if (!res) return std::move(res).error().context(std::string(answered ? read_failed : request_failed));
  std::string content_type;
  for (const auto& [name, value] : res->headers) {
    // Header names ignore case. If the header is repeated, the last one counts.
    if (ascii_lower(name) == "content-type") content_type = value;
  }
  // The HTTP status is not looked at here; callers judge the answer by its Code.
  return decode_text(res->body, content_type);
}

std::string decode_text(std::string_view body, std::string_view content_type) {
  const std::string charset = charset_of(content_type);
  const std::string lower = ascii_lower(charset);
  // Only plain charset names reach iconv (no paths, no "//" conversion flags).
  const bool plain = !charset.empty() &&
                     charset.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.:") ==
                         std::string::npos;
  if (!plain || lower == "utf-8" || lower == "utf8") return utf8_lossy(body);
  const iconv_t raw = iconv_open("UTF-8", charset.c_str());
  // A charset that iconv does not know is read as UTF-8. This check comes before the unique_ptr
  // takes the handle, as the failure value must not be closed.
  if (raw == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(body);
  const std::unique_ptr<void, IconvCloser> cd(raw);

  std::string out;
  char buf[4096];
  char* in = const_cast<char*>(body.data());  // iconv's signature; the input is not written
  size_t in_left = body.size();
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof buf;
    const size_t rc = iconv(raw, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<size_t>(o - buf));
    if (rc != static_cast<size_t>(-1)) continue;
    // The buffer was full. What it held is already appended and iconv has moved the input on, so
    // the next round continues with an empty buffer.
    if (errno == E2BIG) continue;
    out += "\xEF\xBF\xBD";  // an invalid or cut-off sequence: one replacement per byte
    // Skipping one byte guarantees progress; without it the same byte would fail forever.
    ++in;
    --in_left;
  }
  return utf8_lossy(out);
}

Redactor::Redactor(const Credentials& creds) {
  // An empty secret must stay out: find would match it at every position, and the masking loop
  // would insert asterisks without end.
  if (!creds.access_key_secret.empty()) secrets_.push_back(creds.access_key_secret);
  if (creds.security_token && !creds.security_token->empty()) secrets_.push_back(*creds.security_token);
  // The longer first, so that a secret inside the other is never left half shown.
  std::sort(secrets_.begin(), secrets_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string Redactor::operator()(std::string text) const {
  for (const std::string& s : secrets_) {
    // The search resumes after the three asterisks, so a secret that is itself an asterisk cannot
    // match its own mask. With the secret "abc", "key=abc;" is hit at 4, becomes "key=***;" and is
    // searched on from 7.
    for (size_t at = 0; (at = text.find(s, at)) != std::string::npos; at += 3) text.replace(at, s.size(), "***");
  }
  return text;
}

}  // namespace orvelle::tingwu
