// WebSocket addresses: ws://host[:port][/path][?query] and wss://…
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvelle::net {

struct WsUrl {
  bool tls = false;
  std::string host;         // without brackets for IPv6 literals
  std::string port;         // explicit or the scheme's default ("80" / "443")
  std::string host_header;  // the Host header: host, with ":port" when the port was given
  std::string target;       // path and query, "/" when absent
};

// None when `url` is not a ws:// or wss:// address with a host.
std::optional<WsUrl> parse_ws_url(std::string_view url);

}  // namespace orvelle::net
