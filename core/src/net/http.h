// Blocking HTTP(S) client on libcurl. Proxies come from the environment (http_proxy,
// https_proxy, no_proxy); TLS always verifies the peer certificate and the host name.
// Call it off the recognition runtime's threads: it blocks until done or timed out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace orvelle::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent in this order, after the Host line
  std::string body;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  // A longer answer fails the request ("answer larger than 4194304 bytes") and nothing of it is
  // kept; the core's answers hold a few kilobytes.
  uint64_t max_body_bytes = 4ull << 20;
  const std::atomic<bool>* cancel = nullptr;  // set to abort a running transfer
  // When set, receives whether the answer's status line had arrived when the transfer failed
  // (the failure was then in reading the body).
  bool* answered = nullptr;
};

struct HttpResponse {
  long status = 0;
  Headers headers;
  std::string body;
};

// Sends the request and reads the whole answer; any HTTP status is a success here. Fails when no
// whole answer came (connection, TLS, time-out, cancel, an answer over the limit); the message
// names the cause, never the URL's query or a header's value.
Result<HttpResponse> http_send(const HttpRequest& request);

struct DownloadLimits {
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds total_timeout{30 * 60'000};
  // A transfer that moves fewer bytes a second than this for `low_speed_time` ends (a server
  // that accepts and never answers, or stops sending).
  long low_speed_bytes_per_s = 1024;
  std::chrono::seconds low_speed_time{30};
  uint64_t max_bytes = 2ull << 30;            // larger answers are refused
  const std::atomic<bool>* cancel = nullptr;
};

// GETs `url` into the file `dest` (created or truncated). Fails on a status other than 2xx, an
// incomplete body, a body over the limit (at once when its declared length is), a stall, or a
// write error; on failure `dest` may hold a partial body and the caller removes it.
Status http_download(const std::string& url, const std::filesystem::path& dest, const DownloadLimits& limits = {});

}  // namespace orvelle::net
