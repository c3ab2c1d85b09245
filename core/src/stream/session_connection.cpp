// One connection of the session loop: connect, start frame, replay, streaming turns, drain.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/utf8.h"
#include "stream/session_detail.h"

namespace orvelle::stream::detail {

namespace asio = boost::asio;
using Kind = net::WsFrame::Kind;

namespace {

// Zero bytes in one keep-alive, counted on the connection's clock as 3,200 / 2 = 1,600 two-byte
// samples.
constexpr size_t kKeepaliveBytes = 3'200;

// Runs detached, so it takes the address and headers by value and shares the connection and waker.
// The status is stored before connect_done is set, so a waiter that sees the flag can read the
// status.
awaitable<void> connect_child(std::shared_ptr<Connection> conn, std::shared_ptr<Waker> waker, net::WsUrl url,
                              std::vector<net::Header> headers, milliseconds timeout) {
  conn->connect_status = co_await conn->ws.connect(url, headers, timeout);
  conn->connect_done = true;
  waker->notify();
}

// Queues the final Closed or Error frame like the others, so the session loop serves all earlier
// text before it learns of the end.
awaitable<void> reader_child(std::shared_ptr<Connection> conn, std::shared_ptr<Waker> waker) {
  for (;;) {
    net::WsFrame f = co_await conn->ws.read();
    const bool last = f.kind == Kind::Closed || f.kind == Kind::Error;
    conn->frames.push_back(std::move(f));
    waker->notify();
    if (last) break;
  }
  conn->reader_done = true;
  waker->notify();
}

// Looks at the flag again at least every 200 ms, since a wake-up may belong to another source.
// After it, no reader of this connection is still at work.
awaitable<void> wait_reader(Loop& loop, Connection& conn) {
  while (!conn.reader_done) co_await loop.waker->wait_until(clock::now() + std::chrono::milliseconds(200));
}

// Ends a connection: with a close message when `graceful`, else by dropping the socket.
awaitable<void> finish(Loop& loop, Connection& conn, bool graceful) {
  if (graceful) {
    co_await conn.ws.close(loop.cfg.timings.close_timeout);
  } else {
    conn.ws.abort();
  }
  co_await wait_reader(loop, conn);
}

// An empty marker means there is none to look for; find() alone would report it in any text.
bool contains(const std::string& text, const std::string& marker) {
  return !marker.empty() && text.find(marker) != std::string::npos;
}

// After a stop: forward frames until a marker, a quiet spell, the end of the stream or the limit.
awaitable<void> drain(Loop& loop, Connection& conn) {
  const Timings& t = loop.cfg.timings;
  const auto limit = clock::now() + t.drain_limit;
  for (;;) {
    // The quiet wait starts afresh for each frame but cannot pass the overall limit. With a wait
    // of 2 s and a limit of 10 s, say, a frame served at 9 s leaves just 1 s for the next.
    const auto deadline = std::min(clock::now() + t.drain_frame_wait, limit);
    while (conn.frames.empty() && !conn.reader_done && clock::now() < deadline) {
      co_await loop.waker->wait_until(deadline);
    }
    if (conn.frames.empty()) co_return;
    net::WsFrame f = std::move(conn.frames.front());
    conn.frames.pop_front();
    if (f.kind == Kind::Closed || f.kind == Kind::Error) co_return;
    if (f.kind != Kind::Text) continue;
    const std::string text = utf8_lossy(f.data);
    loop.sink.add(text);
    // The failure text has already gone to the sink as received, unlike in the streaming turns,
    // where a described line replaces it.
    const bool task_failed = loop.cfg.is_failure(text);
    if (task_failed) loop.failed = true;
    if (task_failed || contains(text, loop.cfg.completion_marker)) co_return;
  }
}

// How the streaming turns end: Graceful closes straight away, while Drain first forwards what the
// service still sends after a stop.
enum class Turn { Continue, Graceful, Drain };

}  // namespace

// Errors before the connection is up, a failed start frame or audio send, and an Error frame
// return an error status. A stop, the end of the audio, a service close and a reported task
// failure return success, so the caller must read the loop's flags to tell them apart.
awaitable<Status> connect_and_stream(Loop& loop) {
  const SessionConfig& cfg = loop.cfg;
  const Timings& t = cfg.timings;

  auto url = net::parse_ws_url(cfg.endpoint);
  if (!url) co_return Error("not a WebSocket address").context("build request");
  std::vector<net::Header> headers;
  if (!cfg.token.empty()) {
    auto auth = authorization_value(cfg.scheme, cfg.token);
    if (!auth) co_return Error("bad token");
    headers.push_back({"Authorization", std::move(*auth)});
  }
  headers.insert(headers.end(), cfg.headers.begin(), cfg.headers.end());

  // Connect within the time limit; a stop seen meanwhile leaves the attempt a short grace.
  const auto ex = co_await asio::this_coro::executor;
  auto conn = std::make_shared<Connection>(ex, cfg.tls, cfg.timings.send_timeout);
  asio::co_spawn(ex, connect_child(conn, loop.waker, *url, std::move(headers), t.connect_timeout), asio::detached);
  auto deadline = clock::now() + t.connect_timeout;
  bool stop_seen = false;
  while (!conn->connect_done) {
    // This only looks at the stop queue; the request stays there for the streaming turns to take
    // if the connection succeeds. The deadline can only move closer: with a 10 s timeout and a 2 s
    // grace, a stop at 3 s ends the attempt at 5 s, but one at 9 s leaves it at 10 s.
    if (!stop_seen && loop.stop.ready()) {
      stop_seen = true;
      deadline = std::min(deadline, clock::now() + t.connect_after_stop);
    }
    if (clock::now() >= deadline) {
      conn->ws.abort();
      while (!conn->connect_done) co_await loop.waker->wait_until(clock::now() + std::chrono::milliseconds(200));
      if (stop_seen) loop.stopped = true;
      co_return Error("timed out").context("websocket connect");
    }
    co_await loop.waker->wait_until(deadline);
  }
  if (!conn->connect_status) {
    conn->ws.abort();
    co_return std::move(conn->connect_status).error().context("websocket connect");
  }
  loop.connected = true;
  loop.connected_at = clock::now();
  asio::co_spawn(ex, reader_child(conn, loop.waker), asio::detached);

  if (cfg.start_frame) {
    Status sent = co_await conn->ws.send_text(*cfg.start_frame);
    if (!sent) {
      co_await finish(loop, *conn, false);
      co_return std::move(sent).error().context("send start control frame");
    }
  }
  // Stored audio goes out before the live queue is touched, which keeps the older audio first.
  co_await replay_outbox(loop, *conn);

  const std::vector<uint8_t> keepalive(kKeepaliveBytes, 0);
  auto last_send = clock::now();
  auto next_tick = last_send;
  Turn outcome = Turn::Continue;
  while (outcome == Turn::Continue) {
    bool served = false;
    // Each pass serves at most one source and starts at a random one, so a busy queue cannot
    // starve the others. With first = 2 the order is audio, service, stop, tick. A break in a case
    // with served still false moves on to the next source.
    const unsigned first = loop.rng() % 4;
    for (unsigned k = 0; k < 4 && !served; ++k) {
      switch ((first + k) % 4) {
        case 0: {  // stop queue
          if (!loop.stop.ready()) break;
          served = true;
          StopRequest req;
          (void)loop.stop.try_take(req);
          if (cfg.stop_frame) (void)co_await conn->ws.send_text(*cfg.stop_frame);
          loop.stopped = true;
          outcome = Turn::Drain;
          break;
        }
        case 1: {  // keep-alive tick
          const auto now = clock::now();
          if (now < next_tick) break;
          served = true;
          // Late ticks are not made up in a burst. With a period of 1,000 ms, a tick due at 5,000
          // but served at 7,300 sets the next to max(6,000, 7,300) = 7,300, not to the missed
          // 6,000.
          next_tick = std::max(next_tick + t.tick_period, now);
          if (now - last_send < t.keepalive_silence) break;
          // The service counts the keep-alive's silence as audio.
          if (co_await conn->ws.send_binary(keepalive)) conn->clock.sent += kKeepaliveBytes / 2;
          // Set even when the send failed, so the next try waits for another full spell of
          // silence.
          last_send = clock::now();
          break;
        }
        case 2: {  // audio queue
          AudioChunk chunk;
          const auto got = loop.audio.try_take(chunk);
          if (got == AudioReceiver::Take::Empty) break;
          served = true;
          // Closed is reported once the queued chunks are all taken, so no audio is left behind
          // here. This path sends no stop frame and does not drain.
          if (got == AudioReceiver::Take::Closed) {
            outcome = Turn::Graceful;
            break;
          }
          note_audio(loop, *conn, chunk.samples(), chunk.at);
          Status sent = co_await conn->ws.send_binary(chunk.bytes);
          if (!sent) {
            // The chunk has already left the queue, so it would be lost with this coroutine if it
            // were not handed to the loop.
            loop.unsent = std::move(chunk);
            co_await finish(loop, *conn, false);
            co_return std::move(sent).error();
          }
          last_send = clock::now();
          break;
        }
        default: {  // the service
          if (conn->frames.empty()) break;
          served = true;
          net::WsFrame f = std::move(conn->frames.front());
          conn->frames.pop_front();
          if (f.kind == Kind::Error) {
            co_await finish(loop, *conn, false);
            co_return Error("websocket error: " + f.data);
          }
          if (f.kind == Kind::Closed) {
            outcome = Turn::Graceful;
          } else if (f.kind == Kind::Text) {
            std::string text = utf8_lossy(f.data);
            // Checked before the completion marker, so a text that matches both counts as a
            // failure.
            if (cfg.is_failure(text)) {
              loop.failed = true;
              loop.sink.add("[stream] task failed: " + describe_task_failure(text));
              outcome = Turn::Graceful;
            } else {
              const bool completed = contains(text, cfg.completion_marker);
              loop.sink.add(text);
              if (completed) outcome = Turn::Graceful;
            }
          }
          break;
        }
      }
    }
    // Sleeps only after a pass that found nothing. The next tick bounds the wait, and a
    // notification that arrived since the checks still ends it.
    if (!served) co_await loop.waker->wait_until(next_tick);
  }

  if (outcome == Turn::Drain) co_await drain(loop, *conn);
  co_await finish(loop, *conn, true);
  co_return Status{};
}

}  // namespace orvelle::stream::detail
