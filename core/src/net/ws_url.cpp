/*
 * Splits a WebSocket address into the TLS choice, the host and port, the Host header and the
 * request target. The scheme is cut off first, then the authority is parted from path and query,
 * then the host from the port. The pieces stay views into the caller's string until the end, where
 * they are copied into the result. Each failed check returns nullopt, so no half-filled result
 * gets out.
 */
#include "net/ws_url.h"

#include <algorithm>
#include <cctype>

namespace orvelle::net {

namespace {

// Only `s` is lowered, so `prefix` must be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

bool valid_port(std::string_view p) {
  // The length cap keeps std::stoi in range: at most 99999 reaches it, which the range test then
  // refuses.
  if (p.empty() || p.size() > 5) return false;
  if (!std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const int v = std::stoi(std::string(p));
  return v > 0 && v <= 65535;
}

bool bad_char(char c) {
  // Without the cast, bytes from 0x80 up could be negative and count as control characters.
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7f;
}

}  // namespace

std::optional<WsUrl> parse_ws_url(std::string_view url) {
  WsUrl out;
  if (starts_with_nocase(url, "wss://")) {
    out.tls = true;
    url.remove_prefix(6);
  } else if (starts_with_nocase(url, "ws://")) {
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  if (std::any_of(url.begin(), url.end(), bad_char)) return std::nullopt;
  const size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view{} : url.substr(end);
  // A fragment is not sent to the server: "/a?b#c" leaves "/a?b", and "#c" alone leaves nothing,
  // so the target becomes "/".
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no user info

  std::string_view host, port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      if (!valid_port(port)) return std::nullopt;
    }
  } else {
    const size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (!valid_port(port)) return std::nullopt;
    }
    // An IPv6 literal needs its brackets: "::1" splits at the last colon into host ":" and port
    // "1", and is refused here.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;

  out.host = std::string(host);
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  out.host_header = std::string(authority);
  out.target = rest.empty() ? "/" : (rest.front() == '?' ? "/" + std::string(rest) : std::string(rest));
  return out;
}

}  // namespace orvelle::net
