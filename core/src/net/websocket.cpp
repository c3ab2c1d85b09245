// The WebSocket client: the HTTP upgrade on Beast, the frames (ws_protocol) on the same stream.
#include "net/websocket.h"

#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <tuple>

#include "net/ws_protocol.h"

namespace orvelle::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr size_t kReadChunk = 64 * 1024;

using PlainStream = beast::tcp_stream;
using SecureStream = ssl::stream<beast::tcp_stream>;

Error step_error(const char* step, const error_code& ec) { return Error(ec.message()).context(step); }

std::string aborted_text() { return error_code(asio::error::operation_aborted).message(); }

bool secure_random(std::span<uint8_t> out) { return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1; }

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

Result<std::shared_ptr<ssl::context>> make_tls_context(const TlsOptions& opts) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code ec;
  ctx->set_verify_mode(ssl::verify_peer, ec);
  if (opts.ca_file) {
    ctx->load_verify_file(*opts.ca_file, ec);
  } else {
    ctx->set_default_verify_paths(ec);
  }
  if (ec) return step_error("load trusted certificates", ec);
  return ctx;
}

// The system-trust context is made once; a context with its own CA file per client.
Result<std::shared_ptr<ssl::context>> tls_context(const TlsOptions& opts) {
  if (opts.ca_file) return make_tls_context(opts);
  static const Result<std::shared_ptr<ssl::context>> shared = make_tls_context(opts);
  return shared;
}

bool is_ip_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

bool is_end_of_stream(const error_code& ec) { return ec == asio::error::eof || ec == ssl::error::stream_truncated; }

std::string close_payload(uint16_t code) {
  if (code == 0) return {};
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// Throws std::length_error for a field beyond what HTTP fields can hold.
http::request<http::empty_body> upgrade_request(const WsUrl& url, const std::vector<Header>& headers,
                                                const std::string& key) {
  http::request<http::empty_body> req{http::verb::get, url.target, 11};
  req.set(http::field::host, url.host_header);
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::sec_websocket_key, key);
  req.set(http::field::sec_websocket_version, "13");
  req.set(http::field::user_agent, "orvelle");
  for (const auto& h : headers) req.set(h.name, h.value);
  return req;
}

Status check_upgrade(const http::response<http::empty_body>& res, const std::string& key) {
  if (res.result() != http::status::switching_protocols) {
    return Error("the server answered HTTP " + std::to_string(res.result_int()) + " instead of 101");
  }
  if (!http::token_list(res[http::field::upgrade]).exists("websocket")) return Error("no Upgrade: websocket");
  if (!http::token_list(res[http::field::connection]).exists("upgrade")) return Error("no Connection: Upgrade");
  const auto accept = res[http::field::sec_websocket_accept];
  if (std::string_view(accept.data(), accept.size()) != ws::accept_key(key)) {
    return Error("wrong Sec-WebSocket-Accept");
  }
  return {};
}

// The HTTP upgrade on `s`; bytes the server sends after its answer stay in `rx`.
template <class Stream>
awaitable<Status> upgrade(Stream& s, beast::flat_buffer& rx, const WsUrl& url, const std::vector<Header>& headers) {
  std::array<uint8_t, 16> nonce{};
  if (!secure_random(nonce)) co_return Error("no secure random bytes for the key");
  const std::string key = ws::base64(nonce);
  http::request<http::empty_body> req;
  bool built = true;
  try {
    req = upgrade_request(url, headers, key);
  } catch (const std::exception&) {
    built = false;
  }
  if (!built) co_return Error("a request header is too long");
  auto [wec, wn] = co_await http::async_write(s, req, use_tuple);
  if (wec) co_return Error(wec.message());
  http::response_parser<http::empty_body> parser;
  auto [rec, rn] = co_await http::async_read_header(s, rx, parser, use_tuple);
  if (rec) co_return Error(rec.message());
  co_return check_upgrade(parser.get(), key);
}

// The byte stream under the frames. Shared with the close watchdog, which may outlive the client.
struct Transport {
  std::shared_ptr<ssl::context> ctx;  // outlives `secure`
  std::unique_ptr<PlainStream> plain;
  std::unique_ptr<SecureStream> secure;

  beast::tcp_stream& lowest() { return plain ? *plain : beast::get_lowest_layer(*secure); }

  awaitable<std::tuple<error_code, size_t>> read_some(asio::mutable_buffer b) {
    if (plain) co_return co_await plain->async_read_some(b, use_tuple);
    co_return co_await secure->async_read_some(b, use_tuple);
  }

  awaitable<error_code> write(asio::const_buffer b) {
    if (plain) {
      auto [ec, n] = co_await asio::async_write(*plain, b, use_tuple);
      co_return ec;
    }
    auto [ec, n] = co_await asio::async_write(*secure, b, use_tuple);
    co_return ec;
  }

  void shut() {
    error_code ec;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
    lowest().close();
  }
};

}  // namespace

struct WsClient::Impl {
  asio::any_io_executor ex;
  TlsOptions tls;
  tcp::resolver resolver;
  std::shared_ptr<Transport> transport;  // set once the TCP connection is being made
  beast::flat_buffer rx;                 // received, not yet decoded
  ws::Decoder decoder;
  // Cancelled to wake whoever waits for the writer or for the end of a read; never expires.
  asio::steady_timer signal;
  bool writing = false;  // a frame is on its way out
  bool reading = false;  // a read() is running
  bool close_sent = false;
  bool aborted = false;
  std::optional<WsFrame> last;  // the Closed or Error that ended reading; repeated from then on
  ws::MaskKeys masks{secure_random};

  std::chrono::milliseconds send_timeout;

  Impl(asio::any_io_executor e, TlsOptions t, size_t max_message_bytes, std::chrono::milliseconds send_limit)
      : ex(e),
        tls(std::move(t)),
        resolver(e),
        decoder(max_message_bytes),
        signal(e, clock::time_point::max()),
        send_timeout(send_limit) {}

  void notify() { signal.cancel(); }

  // Returns after a notification or at `deadline`.
  awaitable<void> wait(clock::time_point deadline) {
    asio::steady_timer timer(ex, deadline);
    co_await (signal.async_wait(use_tuple) || timer.async_wait(use_tuple));
  }

  // One whole frame; frames of the reader and the sender take turns.
  awaitable<Status> write_frame(ws::Opcode op, std::span<const uint8_t> payload,
                                clock::time_point deadline = clock::time_point::max()) {
    while (writing && !aborted) {
      if (clock::now() >= deadline) co_return Error("timed out");
      co_await wait(deadline);
    }
    if (aborted) co_return Error(aborted_text());
    ws::MaskKey key{};
    if (!masks.next(key)) co_return Error("no secure random bytes for the mask");
    const std::vector<uint8_t> frame = ws::encode_client_frame(op, payload, key);
    auto t = transport;
    writing = true;
    const error_code ec = co_await t->write(asio::buffer(frame));
    writing = false;
    notify();
    if (ec) co_return Error(ec.message());
    co_return Status{};
  }

  // A service that stops reading would hold a write, and the session with it, for good: a send
  // not done `send_timeout` after it began shuts the connection. One timer serves every send;
  // it is set again only when it expires while a send is under way, not for each message.
  struct SendWatch {
    explicit SendWatch(asio::any_io_executor e) : timer(e) {}
    asio::steady_timer timer;
    bool armed = false;
    bool sending = false;
    clock::time_point began;
    uint64_t sends = 0;      // counts sends begun, so an expiry knows which one it caught
    uint64_t expired = 0;    // the send the watch shut the connection for
    std::shared_ptr<Transport> transport;

    static void arm(const std::shared_ptr<SendWatch>& w, clock::time_point at) {
      w->armed = true;
      w->timer.expires_at(at);
      w->timer.async_wait([weak = std::weak_ptr<SendWatch>(w)](const error_code& ec) {
        auto me = weak.lock();
        if (ec || !me) return;
        me->armed = false;
        if (!me->sending) return;  // the next send sets it again
        if (clock::now() < me->began + me->limit) {
          arm(me, me->began + me->limit);
          return;
        }
        me->expired = me->sends;
        if (me->transport) me->transport->shut();
      });
    }
    std::chrono::milliseconds limit{0};
  };
  std::shared_ptr<SendWatch> watch;

  awaitable<Status> send(ws::Opcode op, std::span<const uint8_t> payload) {
    if (!transport) co_return Error("not connected");
    if (close_sent) co_return Error("the connection is closing");
    if (!watch) {
      watch = std::make_shared<SendWatch>(ex);
      watch->limit = send_timeout;
    }
    watch->transport = transport;
    watch->sending = true;
    watch->began = clock::now();
    const uint64_t mine = ++watch->sends;
    if (!watch->armed) SendWatch::arm(watch, watch->began + send_timeout);
    Status sent = co_await write_frame(op, payload);
    watch->sending = false;
    if (!sent && watch->expired == mine) {
      aborted = true;
      co_return Error("send timed out");
    }
    co_return sent;
  }

  // A close frame, unless one went out already; failures are the caller's to ignore.
  awaitable<void> send_close(uint16_t code, clock::time_point deadline = clock::time_point::max()) {
    if (close_sent) co_return;
    close_sent = true;
    (void)co_await write_frame(ws::Opcode::Close, bytes_of(close_payload(code)), deadline);
  }

  awaitable<WsFrame> read_message() {
    if (!transport) co_return WsFrame{WsFrame::Kind::Error, "not connected"};
    auto t = transport;
    for (;;) {
      size_t used = 0;
      const auto data = rx.cdata();
      ws::Event ev = decoder.next({static_cast<const uint8_t*>(data.data()), data.size()}, used);
      rx.consume(used);
      switch (ev.kind) {
        case ws::Event::Kind::More: {
          auto [ec, n] = co_await t->read_some(rx.prepare(kReadChunk));
          if (ec) co_return is_end_of_stream(ec) ? WsFrame{} : WsFrame{WsFrame::Kind::Error, ec.message()};
          rx.commit(n);
          break;
        }
        case ws::Event::Kind::Text:
          co_return WsFrame{WsFrame::Kind::Text, std::move(ev.data)};
        case ws::Event::Kind::Binary:
          co_return WsFrame{WsFrame::Kind::Binary, std::move(ev.data)};
        case ws::Event::Kind::Ping:
          if (!close_sent) (void)co_await write_frame(ws::Opcode::Pong, bytes_of(ev.data));
          break;
        case ws::Event::Kind::Pong:
          break;
        case ws::Event::Kind::Close:
          co_await send_close(0);
          co_return WsFrame{};
        case ws::Event::Kind::Error:
          co_await send_close(ev.code);
          co_return WsFrame{WsFrame::Kind::Error, std::move(ev.data)};
      }
    }
  }
};

WsClient::WsClient(asio::any_io_executor ex, TlsOptions tls, size_t max_message_bytes,
                   std::chrono::milliseconds send_timeout)
    : impl_(std::make_unique<Impl>(ex, std::move(tls), max_message_bytes, send_timeout)) {}

WsClient::~WsClient() = default;

awaitable<Status> WsClient::connect(const WsUrl& url, const std::vector<Header>& headers,
                                    std::chrono::milliseconds timeout) {
  const auto deadline = clock::now() + timeout;
  Impl& m = *impl_;

  auto [rec, endpoints] = co_await m.resolver.async_resolve(url.host, url.port, use_tuple);
  if (rec) co_return step_error("resolve", rec);
  if (m.aborted) co_return Error(aborted_text()).context("resolve");

  auto t = std::make_shared<Transport>();
  if (url.tls) {
    auto ctx = tls_context(m.tls);
    if (!ctx) co_return std::move(ctx).error();
    t->ctx = *ctx;
    t->secure = std::make_unique<SecureStream>(m.ex, *t->ctx);
  } else {
    t->plain = std::make_unique<PlainStream>(m.ex);
  }
  m.transport = t;
  // Connect, TLS and the upgrade share the deadline; frames have none.
  auto& tcp_layer = t->lowest();
  tcp_layer.expires_at(deadline);
  auto [cec, ep] = co_await tcp_layer.async_connect(endpoints, use_tuple);
  if (cec) co_return step_error("tcp connect", cec);
  if (m.aborted) co_return Error(aborted_text()).context("tcp connect");
  error_code nodelay_ec;
  tcp_layer.socket().set_option(tcp::no_delay(true), nodelay_ec);

  if (t->secure) {
    auto& tls_layer = *t->secure;
    tls_layer.set_verify_mode(ssl::verify_peer);
    tls_layer.set_verify_callback(ssl::host_name_verification(url.host));
    if (!is_ip_literal(url.host) && SSL_set_tlsext_host_name(tls_layer.native_handle(), url.host.c_str()) != 1) {
      co_return Error("cannot set the TLS server name").context("tls handshake");
    }
    tcp_layer.expires_at(deadline);
    auto [tec] = co_await tls_layer.async_handshake(ssl::stream_base::client, use_tuple);
    if (tec) co_return step_error("tls handshake", tec);
  }

  tcp_layer.expires_at(deadline);
  // (No co_await inside ?: here: GCC 12 destroys such results twice.)
  Status up;
  if (t->plain) {
    up = co_await upgrade(*t->plain, m.rx, url, headers);
  } else {
    up = co_await upgrade(*t->secure, m.rx, url, headers);
  }
  if (!up) co_return std::move(up).error().context("handshake");
  if (m.aborted) co_return Error(aborted_text()).context("handshake");
  tcp_layer.expires_never();
  co_return Status{};
}

awaitable<WsFrame> WsClient::read() {
  Impl& m = *impl_;
  if (m.last) co_return *m.last;
  m.reading = true;
  WsFrame f = co_await m.read_message();
  m.reading = false;
  if (f.kind == WsFrame::Kind::Closed || f.kind == WsFrame::Kind::Error) m.last = f;
  m.notify();
  co_return f;
}

awaitable<Status> WsClient::send_text(std::string_view text) {
  co_return co_await impl_->send(ws::Opcode::Text, bytes_of(text));
}

awaitable<Status> WsClient::send_binary(std::span<const uint8_t> bytes) {
  co_return co_await impl_->send(ws::Opcode::Binary, bytes);
}

awaitable<void> WsClient::close(std::chrono::milliseconds timeout) {
  Impl& m = *impl_;
  if (m.transport && !m.aborted) {
    const auto deadline = clock::now() + timeout;
    // A write or read stuck past the deadline is ended by closing the socket.
    auto watchdog = std::make_shared<asio::steady_timer>(m.ex, deadline);
    watchdog->async_wait([t = m.transport, watchdog](const error_code& ec) {
      if (!ec) t->shut();
    });
    co_await m.send_close(0, deadline);
    // The server's close reply: a running read() takes it, else read here.
    while (!m.last && !m.aborted && clock::now() < deadline) {
      if (m.reading) {
        co_await m.wait(deadline);
      } else {
        (void)co_await read();
      }
    }
    watchdog->cancel();
  }
  abort();
}

void WsClient::abort() {
  Impl& m = *impl_;
  m.aborted = true;
  m.resolver.cancel();
  if (m.transport) m.transport->shut();
  m.notify();
}

}  // namespace orvelle::net
