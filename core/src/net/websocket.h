// A WebSocket client over TCP (ws://) and TLS (wss://), for coroutines on an Asio executor.
//
// Thread rules: one WsClient is used from one strand. At most one read and one write (a send or
// the close) may be outstanding at a time; abort() may be called between them at any time on
// that strand and makes pending operations finish with an error. A read answers pings and
// close frames itself; those replies wait for an outstanding send and never interleave with it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "net/ws_url.h"

namespace orvelle::net {

template <class T>
using awaitable = boost::asio::awaitable<T>;

struct Header {
  std::string name;
  std::string value;
};

struct TlsOptions {
  // Trusted certificates (PEM file); none: the system's default trust store.
  std::optional<std::string> ca_file;
};

struct WsFrame {
  enum class Kind {
    Text,    // data: the message text
    Binary,  // data: the message bytes
    Closed,  // the service sent a close frame or ended the stream
    Error,   // data: the transport's error text
  };
  Kind kind = Kind::Closed;
  std::string data;
};

// The largest message read() accepts; a longer one fails the read.
inline constexpr size_t kWsMaxMessageBytes = size_t{16} << 20;
// A message that has not gone out by then (the service stopped reading) fails its send.
inline constexpr std::chrono::milliseconds kWsSendTimeout{10'000};

class WsClient {
 public:
  explicit WsClient(boost::asio::any_io_executor ex, TlsOptions tls = {},
                    size_t max_message_bytes = kWsMaxMessageBytes,
                    std::chrono::milliseconds send_timeout = kWsSendTimeout);
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Resolves, connects, runs TLS for wss:// (peer certificate and host name verified, SNI sent
  // for host names) and the WebSocket handshake with `headers` added to the request, all within
  // `timeout`. The error's causes say which step failed.
  awaitable<Status> connect(const WsUrl& url, const std::vector<Header>& headers,
                            std::chrono::milliseconds timeout);

  // The next message. Fragments come joined; text comes as sent, not checked for UTF-8. Pings
  // are answered with pongs, pongs skipped. A close frame is answered and gives Closed. A
  // protocol violation or an over-long message gives Error naming it (after a close frame with
  // the matching status has been sent).
  awaitable<WsFrame> read();

  // One message each; the error's message is the WebSocket layer's text, or "send timed out"
  // when the message could not go out within the send time limit (the socket is then closed).
  awaitable<Status> send_text(std::string_view text);
  awaitable<Status> send_binary(std::span<const uint8_t> bytes);

  // Sends a close message without code or reason and waits up to `timeout` for the reply; then
  // closes the socket. Failures are ignored.
  awaitable<void> close(std::chrono::milliseconds timeout);

  // Closes the socket at once; pending operations complete with errors.
  void abort();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvelle::net
