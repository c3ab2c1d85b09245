/*
 * Computes the request signature in stages, each built from the one before. canonical_request lays
 * out method, path, sorted query, headers and body hash as text, string_to_sign hashes that text,
 * and build_authorization keys an HMAC with the secret and formats the header value. The header
 * list comes from signed_headers in both places that need it, so the names announced are the ones
 * signed. A change to one byte of this layout changes the signature.
 */
#include "tingwu/signing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>

#include "common/utf8.h"

namespace orvelle::tingwu {
namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

std::string hex_lower(const unsigned char* p, size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kHexLower[p[i] >> 4]);
    out.push_back(kHexLower[p[i] & 0x0F]);
  }
  return out;
}

// The signed headers, lower-case names sorted byte-wise: the six fixed ones, then the
// content type and the token when given.
std::vector<std::pair<std::string, std::string>> signed_headers(const RequestToSign& r) {
  // A content type is signed whenever it is set, even if empty, while an empty token is left out.
  std::vector<std::pair<std::string, std::string>> h = {
      {"host", r.host},       {"x-acs-action", r.action},         {"x-acs-content-sha256", sha256_hex(r.body)},
      {"x-acs-date", r.date}, {"x-acs-signature-nonce", r.nonce}, {"x-acs-version", r.version},
  };
  if (r.content_type) h.emplace_back("content-type", *r.content_type);
  if (r.security_token && !r.security_token->empty()) h.emplace_back("x-acs-security-token", *r.security_token);
  // The optional headers were appended at the end, so the sort moves them into place: content-type
  // goes before host, and x-acs-security-token between x-acs-date and x-acs-signature-nonce.
  std::stable_sort(h.begin(), h.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return h;
}

std::string signed_header_names(const RequestToSign& r) {
  std::string names;
  for (const auto& [name, value] : signed_headers(r)) {
    if (!names.empty()) names.push_back(';');
    names += name;
  }
  return names;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hex_lower(digest, sizeof digest);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
  // OpenSSL hashes a key longer than the block size first, as RFC 2104 prescribes.
  static const char kNoKey = 0;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An empty key still gets a valid pointer, with length 0, because OpenSSL gives a null key a
  // meaning of its own.
  HMAC(EVP_sha256(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
  return hex_lower(mac, len);
}

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool all_unreserved(std::string_view text) { return std::all_of(text.begin(), text.end(), is_unreserved); }

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_unreserved(c)) {
      out.push_back(c);
    } else {
      // Where char is signed, a byte above 0x7F would shift to a negative index. The bytes C3 A9
      // of "é" become "%C3%A9".
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHexUpper[b >> 4]);
      out.push_back(kHexUpper[b & 0x0F]);
    }
  }
  return out;
}

std::string canonical_query_string(const std::vector<QueryPair>& pairs) {
  // Sorts pointers into `pairs` rather than copies. The order is that of the raw keys, before
  // encoding: {b,2}, {a,"x y"} gives "a=x%20y&b=2".
  std::vector<const QueryPair*> sorted;
  sorted.reserve(pairs.size());
  for (const auto& p : pairs) sorted.push_back(&p);
  // std::string compares bytes as unsigned, a prefix first.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const QueryPair* a, const QueryPair* b) { return a->first < b->first; });
  std::string out;
  for (const QueryPair* p : sorted) {
    if (!out.empty()) out.push_back('&');
    out += percent_encode(p->first);
    out.push_back('=');
    out += percent_encode(p->second);
  }
  return out;
}

std::string canonical_request(const RequestToSign& r) {
  std::string canonical_headers;
  for (const auto& [name, value] : signed_headers(r))
    canonical_headers += name + ":" + std::string(trim_unicode(value)) + "\n";
  // Each header line already ends in a newline, so the one added after them leaves an empty line
  // before the names.
  return r.method + "\n" + r.path + "\n" + canonical_query_string(r.query) + "\n" + canonical_headers + "\n" +
         signed_header_names(r) + "\n" + sha256_hex(r.body);
}

std::string string_to_sign(const RequestToSign& r) {
  return std::string(kSignatureAlgorithm) + "\n" + sha256_hex(canonical_request(r));
}

std::string build_authorization(const RequestToSign& r) {
  return std::string(kSignatureAlgorithm) + " Credential=" + r.access_key_id +
         ",SignedHeaders=" + signed_header_names(r) +
         ",Signature=" + hmac_sha256_hex(r.access_key_secret, string_to_sign(r));
}

}  // namespace orvelle::tingwu
