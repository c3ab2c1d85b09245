// The WebSocket client on Boost.Beast.
#include "net/websocket.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace orvelle::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using PlainWs = websocket::stream<beast::tcp_stream>;
using SecureWs = websocket::stream<ssl::stream<beast::tcp_stream>>;

Error step_error(const char* step, const error_code& ec) {
  return Error(ec.message()).context(step);
}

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

bool is_end_of_stream(const error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == ssl::error::stream_truncated;
}

void decorate(websocket::request_type& req, const std::vector<Header>& headers) {
  req.set(beast::http::field::user_agent, "orvelle");
  for (const auto& h : headers) req.set(h.name, h.value);
}

template <class Ws>
void prepare_ws(Ws& ws, const std::vector<Header>& headers, std::chrono::steady_clock::duration handshake_limit) {
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout t{};
  t.handshake_timeout = handshake_limit;
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws.set_option(t);
  ws.set_option(websocket::stream_base::decorator(
      [headers](websocket::request_type& req) { decorate(req, headers); }));
}

template <class Ws>
awaitable<WsFrame> read_from(Ws& ws) {
  beast::flat_buffer buf;
  auto [ec, n] = co_await ws.async_read(buf, use_tuple);
  if (ec) {
    if (is_end_of_stream(ec)) co_return WsFrame{WsFrame::Kind::Closed, {}};
    co_return WsFrame{WsFrame::Kind::Error, ec.message()};
  }
  const auto data = buf.cdata();
  WsFrame f{ws.got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary,
            std::string(static_cast<const char*>(data.data()), data.size())};
  co_return f;
}

template <class Ws>
awaitable<Status> write_to(Ws& ws, bool text, asio::const_buffer bytes) {
  ws.text(text);
  auto [ec, n] = co_await ws.async_write(bytes, use_tuple);
  if (ec) co_return Error(ec.message());
  co_return Status{};
}

template <class Ws>
awaitable<void> close_on(Ws& ws, std::chrono::milliseconds timeout) {
  websocket::stream_base::timeout t{};
  t.handshake_timeout = timeout;
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws.set_option(t);
  co_await ws.async_close(websocket::close_reason{}, use_tuple);
}

}  // namespace

struct WsClient::Impl {
  asio::any_io_executor ex;
  TlsOptions tls;
  tcp::resolver resolver;
  std::shared_ptr<ssl::context> ctx;  // kept alive for the secure stream
  std::unique_ptr<PlainWs> plain;
  std::unique_ptr<SecureWs> secure;

  Impl(asio::any_io_executor e, TlsOptions t) : ex(e), tls(std::move(t)), resolver(e) {}

  beast::tcp_stream* lowest() {
    if (plain) return &beast::get_lowest_layer(*plain);
    if (secure) return &beast::get_lowest_layer(*secure);
    return nullptr;
  }
};

WsClient::WsClient(asio::any_io_executor ex, TlsOptions tls) : impl_(std::make_unique<Impl>(ex, std::move(tls))) {}

WsClient::~WsClient() = default;

awaitable<Status> WsClient::connect(const WsUrl& url, const std::vector<Header>& headers,
                                    std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  auto left = [&] { return std::max<clock::duration>(deadline - clock::now(), std::chrono::milliseconds(1)); };
  Impl& m = *impl_;

  auto [rec, endpoints] = co_await m.resolver.async_resolve(url.host, url.port, use_tuple);
  if (rec) co_return step_error("resolve", rec);

  if (!url.tls) {
    m.plain = std::make_unique<PlainWs>(m.ex);
    auto& tcp_layer = beast::get_lowest_layer(*m.plain);
    tcp_layer.expires_after(left());
    auto [cec, ep] = co_await tcp_layer.async_connect(endpoints, use_tuple);
    if (cec) co_return step_error("tcp connect", cec);
    tcp_layer.socket().set_option(tcp::no_delay(true));
    prepare_ws(*m.plain, headers, left());
    auto [hec] = co_await m.plain->async_handshake(url.host_header, url.target, use_tuple);
    if (hec) co_return step_error("handshake", hec);
    co_return Status{};
  }

  auto ctx = tls_context(m.tls);
  if (!ctx) co_return std::move(ctx).error();
  m.ctx = *ctx;
  m.secure = std::make_unique<SecureWs>(m.ex, *m.ctx);
  auto& tcp_layer = beast::get_lowest_layer(*m.secure);
  tcp_layer.expires_after(left());
  auto [cec, ep] = co_await tcp_layer.async_connect(endpoints, use_tuple);
  if (cec) co_return step_error("tcp connect", cec);
  tcp_layer.socket().set_option(tcp::no_delay(true));

  auto& tls_layer = m.secure->next_layer();
  tls_layer.set_verify_mode(ssl::verify_peer);
  tls_layer.set_verify_callback(ssl::host_name_verification(url.host));
  if (!is_ip_literal(url.host) && SSL_set_tlsext_host_name(tls_layer.native_handle(), url.host.c_str()) != 1) {
    co_return Error("cannot set the TLS server name").context("tls handshake");
  }
  tcp_layer.expires_after(left());
  auto [tec] = co_await tls_layer.async_handshake(ssl::stream_base::client, use_tuple);
  if (tec) co_return step_error("tls handshake", tec);

  prepare_ws(*m.secure, headers, left());
  auto [hec] = co_await m.secure->async_handshake(url.host_header, url.target, use_tuple);
  if (hec) co_return step_error("handshake", hec);
  co_return Status{};
}

awaitable<WsFrame> WsClient::read() {
  if (impl_->plain) co_return co_await read_from(*impl_->plain);
  if (impl_->secure) co_return co_await read_from(*impl_->secure);
  co_return WsFrame{WsFrame::Kind::Error, "not connected"};
}

awaitable<Status> WsClient::send_text(std::string_view text) {
  const asio::const_buffer b(text.data(), text.size());
  if (impl_->plain) co_return co_await write_to(*impl_->plain, true, b);
  if (impl_->secure) co_return co_await write_to(*impl_->secure, true, b);
  co_return Error("not connected");
}

awaitable<Status> WsClient::send_binary(std::span<const uint8_t> bytes) {
  const asio::const_buffer b(bytes.data(), bytes.size());
  if (impl_->plain) co_return co_await write_to(*impl_->plain, false, b);
  if (impl_->secure) co_return co_await write_to(*impl_->secure, false, b);
  co_return Error("not connected");
}

awaitable<void> WsClient::close(std::chrono::milliseconds timeout) {
  if (impl_->plain) co_await close_on(*impl_->plain, timeout);
  if (impl_->secure) co_await close_on(*impl_->secure, timeout);
  abort();
}

void WsClient::abort() {
  impl_->resolver.cancel();
  if (auto* l = impl_->lowest()) {
    error_code ec;
    l->socket().shutdown(tcp::socket::shutdown_both, ec);
    l->close();
  }
}

}  // namespace orvelle::net
