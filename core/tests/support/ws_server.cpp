/*
 * Runs a Beast WebSocket server on one background thread. The accept loop numbers each TCP
 * connection and, unless the mode says otherwise, starts a serve coroutine that does the
 * handshakes, then reads messages until the connection fails or is reset. Test threads set options
 * and read records under one mutex, while their cues are posted to the io_context, so that a
 * connection's writes start on the server's thread. recs and peers grow together, so one
 * connection number indexes both. Cued frames go through a queue per connection, because a stream
 * allows only one write of its kind at a time.
 */
#include "support/ws_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace orvelle::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
template <class T>
using awaitable = asio::awaitable<T>;

namespace {

// Awaits with this token return the error_code in a tuple instead of throwing it.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using PlainWs = websocket::stream<beast::tcp_stream>;
using SecureWs = websocket::stream<ssl::stream<beast::tcp_stream>>;

// The cues of one upgraded connection; used on the server's thread only.
struct Peer {
  virtual ~Peer() = default;
  virtual void send_text(std::string text) = 0;
  virtual void send_raw(std::string bytes) = 0;
  virtual void close() = 0;
  virtual void reset() = 0;
};

// The cast to unsigned char matters: tolower is undefined for negative char values.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

struct WsTestServer::Impl {
  Options opts;
  // Declared before the acceptor, held sockets and peers, so those members are destroyed before
  // the context they depend on.
  asio::io_context ioc{1};
  std::optional<ssl::context> tls;
  tcp::acceptor acceptor{ioc};
  std::thread thread;

  mutable std::mutex mu;  // guards what follows; never held across an await
  Mode mode = Mode::Accept;
  TextScript script;
  std::function<void(size_t, const std::string&)> binary_hook;
  std::vector<WsConnectionRecord> recs;
  std::vector<tcp::socket> held;             // Hang mode
  std::vector<std::shared_ptr<Peer>> peers;  // by connection; null until upgraded
  std::map<size_t, size_t> reset_after;      // connection -> binary messages before its reset

  // The write side of one connection, plain or TLS. Each pending operation holds a shared_ptr to
  // the peer, so the stream and the queued data outlive the write.
  template <class Ws>
  struct PeerImpl : Peer, std::enable_shared_from_this<PeerImpl<Ws>> {
    template <class... A>
    explicit PeerImpl(A&&... a) : ws(std::forward<A>(a)...) {}
    Ws ws;
    struct Out {
      enum class Kind { Text, Raw, Close } kind;
      std::string data;
    };
    // While `writing` is set, the front entry is the buffer in use. Pushing at the back of a deque
    // leaves that entry where it is, and it is popped only in the completion handler.
    std::deque<Out> out;
    std::function<void()> on_close_answered;  // the client answered our close handshake
    bool writing = false;
    // Set by a reset or once our close has completed; pump() starts nothing after that.
    bool over = false;

    void send_text(std::string text) override {
      out.push_back({Out::Kind::Text, std::move(text)});
      pump();
    }
    void send_raw(std::string bytes) override {
      out.push_back({Out::Kind::Raw, std::move(bytes)});
      pump();
    }
    void close() override {
      out.push_back({Out::Kind::Close, {}});
      pump();
    }
    void reset() override {
      over = true;
      auto& sock = beast::get_lowest_layer(ws).socket();
      error_code ec;
      // Must come before close(): with a linger time of zero, closing drops unsent data and sends
      // RST instead of the usual FIN.
      sock.set_option(asio::socket_base::linger(true, 0), ec);
      sock.close(ec);
    }
    // Starts the front entry unless a write is already running. The handler pops it and calls
    // pump() again, so three cues in a row leave one after another in the order given. After a
    // failed write the next entry is not started until another cue arrives.
    void pump() {
      if (writing || out.empty() || over) return;
      writing = true;
      auto self = this->shared_from_this();
      auto next = [self](error_code ec, size_t) {
        self->out.pop_front();
        self->writing = false;
        if (!ec) self->pump();
      };
      switch (out.front().kind) {
        case Out::Kind::Close:
          // Completion covers the whole close handshake, not just the sending of our frame.
          // Entries queued behind the close are dropped, since no data frame may follow it.
          ws.async_close(websocket::close_code::normal, [self](error_code ec) {
            if (!ec && self->on_close_answered) self->on_close_answered();
            self->writing = false;
            self->out.clear();
            self->over = true;
          });
          return;
        case Out::Kind::Raw:
          // Writes to the layer below the WebSocket stream, so no frame header is added; with TLS
          // the bytes are still encrypted.
          asio::async_write(ws.next_layer(), asio::buffer(out.front().data), next);
          return;
        case Out::Kind::Text:
          ws.text(true);
          ws.async_write(asio::buffer(out.front().data), next);
          return;
      }
    }
  };

  // Takes one connection from its handshakes to its end. The peer parameter lives in the coroutine
  // frame, which keeps ws valid across the awaits. Exits after an error or a refusal call
  // finish(), so a test can wait for `ended`.
  template <class Ws>
  awaitable<void> serve(std::shared_ptr<PeerImpl<Ws>> peer, size_t id) {
    constexpr bool secure = std::is_same_v<Ws, SecureWs>;
    auto& ws = peer->ws;
    auto finish = [&] {
      std::lock_guard lock(mu);
      recs[id].ended = true;
    };
    if constexpr (secure) {
      auto [ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::server, use_tuple);
      if (ec) {
        finish();
        co_return;
      }
      // Null when the client sent no server name, which leaves sni empty.
      if (const char* name = SSL_get_servername(ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name)) {
        std::lock_guard lock(mu);
        recs[id].sni = name;
      }
    }
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    if (auto [ec, n] = co_await http::async_read(ws.next_layer(), buf, req, use_tuple); ec) {
      finish();
      co_return;
    }
    // switching_protocols here means "not refused". The checks run in order, so Reject mode
    // answers 403 even if the authorization is wrong too.
    http::status refusal = http::status::switching_protocols;
    {
      std::lock_guard lock(mu);
      WsConnectionRecord& r = recs[id];
      r.target = std::string(req.target());
      for (const auto& f : req) r.headers[lower(std::string(f.name_string()))] = std::string(f.value());
      if (auto it = req.find(http::field::authorization); it != req.end()) r.authorization = std::string(it->value());
      // The mode is read again once the request has arrived, so a switch to Reject also catches a
      // connection accepted shortly before it. Refuse and Hang are decided at accept only.
      if (mode == Mode::Reject) {
        refusal = http::status::forbidden;
      } else if (opts.require_authorization && r.authorization != opts.require_authorization) {
        refusal = http::status::unauthorized;
      } else if (!websocket::is_upgrade(req)) {
        refusal = http::status::bad_request;
      }
    }
    if (refusal != http::status::switching_protocols) {
      http::response<http::string_body> res{refusal, req.version()};
      res.set(http::field::connection, "close");
      res.body() = "refused";
      res.prepare_payload();
      co_await http::async_write(ws.next_layer(), res, use_tuple);
      error_code ec;
      beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(ws).close();
      finish();
      co_return;
    }
    // Runs on the 101 answer that async_accept builds. For example, the pair
    // {"Sec-WebSocket-Accept", ""} removes that header, which leaves the client an invalid
    // handshake.
    ws.set_option(websocket::stream_base::decorator([fields = opts.upgrade_fields](websocket::response_type& res) {
      for (const auto& [name, value] : fields) {
        if (value.empty()) {
          res.erase(name);
        } else {
          res.set(name, value);
        }
      }
    }));
    // async_close may read the client's answering close frame itself, outside the reads below, so
    // the code is recorded here as well as in the control callback. Capturing ws by reference is
    // enough because the peer owns both; a shared_ptr to the peer would form a cycle.
    peer->on_close_answered = [this, id, &ws] {
      std::lock_guard lock(mu);
      recs[id].client_close = ws.reason().code;
    };
    // Invoked from within the stream's reads, while serve() does not hold mu, so locking here
    // cannot deadlock. Beast answers pings and closes by itself; this only records.
    ws.control_callback([this, id, &ws](websocket::frame_type kind, beast::string_view payload) {
      std::lock_guard lock(mu);
      if (kind == websocket::frame_type::pong) recs[id].pongs.emplace_back(payload);
      if (kind == websocket::frame_type::close) recs[id].client_close = ws.reason().code;
    });
    // Corked, the answer and the greeting leave together.
    auto cork = [&](int on) {
      if (opts.greeting) {
        ::setsockopt(beast::get_lowest_layer(ws).socket().native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
      }
    };
    cork(1);
    // The request was already read for the checks above, so it is handed over instead of being
    // read from the socket again.
    if (auto [ec] = co_await ws.async_accept(req, use_tuple); ec) {
      finish();
      co_return;
    }
    if (opts.greeting) {
      ws.text(true);
      co_await ws.async_write(asio::buffer(*opts.greeting), use_tuple);
      cork(0);
    }
    {
      // `upgraded` and the peer appear under one lock, so a test that has seen `upgraded` can cue
      // at once. Doing this after the greeting keeps cued frames from overlapping its write.
      std::lock_guard lock(mu);
      recs[id].upgraded = true;
      peers[id] = peer;
    }
    if (opts.deaf) {
      // This expiry is never reached, so the coroutine stays parked until the server stops. Cues
      // still go out, as pump() needs no read for text or raw bytes.
      asio::steady_timer forever(ioc, asio::steady_timer::time_point::max());
      co_await forever.async_wait(use_tuple);
      co_return;
    }
    size_t binaries = 0;
    for (;;) {
      beast::flat_buffer msg;
      auto [ec, n] = co_await ws.async_read(msg, use_tuple);
      if (ec) break;
      WsMessage m{ws.got_text(), beast::buffers_to_string(msg.cdata())};
      // Script and hook are copied under the lock but called without it, so they may use methods
      // that lock mu, such as record() or set_mode().
      TextScript s;
      std::function<void(size_t, const std::string&)> hook;
      {
        std::lock_guard lock(mu);
        if (m.text) s = script;
        if (!m.text) hook = binary_hook;
      }
      // The hook runs before the message is stored, so record() called inside it does not show
      // this message yet.
      if (hook) hook(id, m.data);
      bool cut = false;
      {
        std::lock_guard lock(mu);
        recs[id].messages.push_back(m);
        if (!m.text) ++binaries;
        // With a limit of 3, the third binary message is stored first and then cuts the
        // connection. If the limit is set after that count has passed, the next message of either
        // kind cuts it.
        if (auto it = reset_after.find(id); it != reset_after.end()) cut = binaries >= it->second;
      }
      if (cut) {
        peer->reset();
        break;
      }
      if (s) {
        // Replies join the queue instead of being written here, since a cued frame may be on its
        // way.
        for (auto& reply : s(id, m.data)) peer->send_text(std::move(reply));
      }
    }
    finish();
  }

  // Runs until the acceptor is closed or fails. The number and both vector entries are assigned
  // before the mode is applied, so refused and hanging connections count as well.
  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, sock] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      size_t id;
      Mode m;
      {
        std::lock_guard lock(mu);
        id = recs.size();
        recs.emplace_back();
        recs.back().accepted_at = std::chrono::steady_clock::now();
        peers.emplace_back();
        m = mode;
      }
      if (m == Mode::Refuse) {
        error_code ignored;
        sock.close(ignored);
        std::lock_guard lock(mu);
        recs[id].ended = true;
        continue;
      }
      if (m == Mode::Hang) {
        // Keeping the socket object keeps the TCP connection open; destroying it would close the
        // connection.
        held.push_back(std::move(sock));
        continue;
      }
      if (tls) {
        auto peer = std::make_shared<PeerImpl<SecureWs>>(std::move(sock), *tls);
        asio::co_spawn(ioc, serve(peer, id), asio::detached);
      } else {
        auto peer = std::make_shared<PeerImpl<PlainWs>>(std::move(sock));
        asio::co_spawn(ioc, serve(peer, id), asio::detached);
      }
    }
  }

  // Runs `fn` with connection `conn`'s cues on the server's thread.
  void with_peer(size_t conn, std::function<void(Peer&)> fn) {
    asio::post(ioc, [this, conn, fn = std::move(fn)] {
      std::shared_ptr<Peer> p;
      {
        std::lock_guard lock(mu);
        // An unknown number, or a connection not yet upgraded, leaves p null and the cue is
        // dropped.
        if (conn < peers.size()) p = peers[conn];
      }
      if (p) fn(*p);
    });
  }
};

WsTestServer::WsTestServer() : WsTestServer(Options{}) {}

WsTestServer::WsTestServer(Options opts) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.opts = std::move(opts);
  if (!m.opts.cert_pem.empty()) {
    m.tls.emplace(ssl::context::tls_server);
    m.tls->use_certificate_chain(asio::buffer(m.opts.cert_pem));
    m.tls->use_private_key(asio::buffer(m.opts.key_pem), ssl::context::pem);
  }
  // Port 0 lets the system pick a free port. Listening begins before the constructor returns, so
  // url() is valid and a client can connect right away.
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  m.acceptor.open(ep.protocol());
  m.acceptor.set_option(asio::socket_base::reuse_address(true));
  // Set on the listening socket before listen(), because accepted sockets inherit their buffer
  // size from it.
  if (m.opts.receive_buffer_bytes > 0) {
    m.acceptor.set_option(asio::socket_base::receive_buffer_size(m.opts.receive_buffer_bytes));
  }
  m.acceptor.bind(ep);
  m.acceptor.listen();
  // Spawned before the thread starts, because run() returns at once when there is no work.
  asio::co_spawn(m.ioc, m.accept_loop(), asio::detached);
  m.thread = std::thread([&m] { m.ioc.run(); });
}

// The sockets are closed in a posted handler, on the thread that uses them. The join has to finish
// before impl_ is destroyed, since the thread works on it by reference.
WsTestServer::~WsTestServer() {
  Impl& m = *impl_;
  asio::post(m.ioc, [&m] {
    error_code ec;
    m.acceptor.close(ec);
    std::vector<std::shared_ptr<Peer>> all;
    {
      std::lock_guard lock(m.mu);
      all = m.peers;
    }
    for (auto& p : all) {
      if (p) p->reset();
    }
    for (auto& sock : m.held) sock.close(ec);
  });
  // Let the resets run, then stop whatever is left.
  std::this_thread::sleep_for(20ms);
  m.ioc.stop();
  m.thread.join();
}

uint16_t WsTestServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string WsTestServer::url(const std::string& path) const {
  return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + path;
}

void WsTestServer::set_mode(Mode m) {
  std::lock_guard lock(impl_->mu);
  impl_->mode = m;
}

void WsTestServer::on_binary(std::function<void(size_t, const std::string&)> hook) {
  std::lock_guard lock(impl_->mu);
  impl_->binary_hook = std::move(hook);
}

void WsTestServer::on_text(TextScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->script = std::move(script);
}

size_t WsTestServer::connection_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recs.size();
}

WsConnectionRecord WsTestServer::record(size_t conn) const {
  std::lock_guard lock(impl_->mu);
  // An unknown number gives an empty record, so a wait_for predicate can ask about a connection
  // that has not arrived yet.
  return conn < impl_->recs.size() ? impl_->recs[conn] : WsConnectionRecord{};
}

std::vector<WsConnectionRecord> WsTestServer::records() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recs;
}

std::vector<std::string> WsTestServer::binary_messages() const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& r : impl_->recs) {
    for (const auto& m : r.messages) {
      if (!m.text) out.push_back(m.data);
    }
  }
  return out;
}

void WsTestServer::send_text(size_t conn, std::string text) {
  impl_->with_peer(conn, [text = std::move(text)](Peer& p) mutable { p.send_text(std::move(text)); });
}

void WsTestServer::send_raw(size_t conn, std::string bytes) {
  impl_->with_peer(conn, [bytes = std::move(bytes)](Peer& p) mutable { p.send_raw(std::move(bytes)); });
}

void WsTestServer::close(size_t conn) {
  impl_->with_peer(conn, [](Peer& p) { p.close(); });
}

// Call it from a test thread, not from a script or hook: there it would block the very thread that
// has to run the posted reset.
void WsTestServer::reset(size_t conn) {
  // Shared with the posted handler, so the promise still exists if the wait gives up first.
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  asio::post(impl_->ioc, [this, conn, done] {
    std::shared_ptr<Peer> p;
    {
      std::lock_guard lock(impl_->mu);
      if (conn < impl_->peers.size()) p = impl_->peers[conn];
    }
    if (p) p->reset();
    done->set_value();
  });
  fut.wait_for(10s);
}

void WsTestServer::reset_after(size_t conn, size_t n) {
  std::lock_guard lock(impl_->mu);
  impl_->reset_after[conn] = n;
}

// Checks pred before the clock, so a timeout of 0 still tests it once. pred runs on the calling
// thread, about every 2 ms.
bool WsTestServer::wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace orvelle::test
