// The session loop: connections, notices, the offline period and the back-off.
#include "stream/session_loop.h"

#include <algorithm>
#include <cstdlib>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/clock.h"
#include "common/diag.h"
#include "storage/storage.h"
#include "stream/session_detail.h"

namespace orvelle::stream {

namespace asio = boost::asio;

namespace detail {

constexpr uint64_t kSamplesPerMs = 16;
// Audio that strays this far from the told time line is told again (50 ms).
constexpr int64_t kClockSlackSamples = 800;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

Waker::Waker(asio::any_io_executor ex) : ch_(ex, 1), timer_(ex) {}

void Waker::notify() noexcept { ch_.try_send(boost::system::error_code{}); }

awaitable<void> Waker::wait_until(clock::time_point deadline) {
  if (clock::now() >= deadline) co_return;
  if (deadline != armed_) {
    armed_ = deadline;
    timer_.expires_at(deadline);  // an earlier wait ends as aborted
    timer_.async_wait([self = weak_from_this()](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto w = self.lock()) w->notify();
    });
  }
  co_await ch_.async_receive(use_tuple);
}

namespace {

// One offline period: the audio of the next moments goes to the outbox (when the store is
// open). True when a stop was seen.
awaitable<bool> offline_drain(Loop& loop) {
  const auto deadline = clock::now() + loop.cfg.timings.offline_period;
  storage::Storage* store = storage::current();
  auto enqueue = [&loop](storage::Storage* s, const AudioChunk& chunk) {
    if (s == nullptr) return;
    if (auto id = s->enqueue_audio(loop.key, chunk.bytes)) loop.outbox_at[*id] = chunk.at;
  };
  if (loop.unsent) {
    enqueue(store, *loop.unsent);
    loop.unsent.reset();
  }
  for (;;) {
    const unsigned first = loop.rng() % 3;
    for (unsigned k = 0; k < 3; ++k) {
      switch ((first + k) % 3) {
        case 0:
          if (loop.stop.ready()) co_return true;
          break;
        case 1: {
          AudioChunk chunk;
          const auto got = loop.audio.try_take(chunk);
          if (got == AudioReceiver::Take::Closed) co_return false;
          if (got == AudioReceiver::Take::Item) {
            enqueue(storage::current(), chunk);
            k = 3;  // one source per turn
          }
          break;
        }
        default:
          if (clock::now() >= deadline) co_return false;
          break;
      }
    }
    if (!loop.stop.ready() && !loop.audio.ready()) co_await loop.waker->wait_until(deadline);
  }
}

awaitable<void> backoff_wait(const Timings& t, milliseconds d) {
  if (t.backoff_wait) {
    co_await t.backoff_wait(d);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(use_tuple);
}

}  // namespace

awaitable<void> replay_outbox(Loop& loop, Connection& conn) {
  storage::Storage* store = storage::current();
  if (store == nullptr) co_return;
  if (!loop.stale_discarded) {
    const int64_t before = loop.started_at_ms - loop.cfg.timings.outbox_max_age.count();
    if (auto n = store->discard_audio_before(loop.key, before)) {
      loop.stale_discarded = true;
      if (*n > 0) {
        diag("[stream:" + loop.key + "] discarded " + std::to_string(*n) + " queued chunks of an earlier meeting");
      }
    }
  }
  // Round by round until the outbox is empty. Nothing else queues on this channel meanwhile
  // (the offline period is this task's own), so every round reads the oldest rows left.
  bool any = false;
  size_t total = 0;
  for (;;) {
    auto rows = store->pending_audio(loop.key, kReplayRoundRows);
    if (!rows || rows->empty()) break;
    any = true;
    std::vector<int64_t> sent;
    sent.reserve(rows->size());
    for (const auto& [id, bytes] : *rows) {
      const auto placed = loop.outbox_at.find(id);
      note_audio(loop, conn, bytes.size() / 2,
                 placed == loop.outbox_at.end() ? std::nullopt : std::optional<uint64_t>(placed->second));
      if (!co_await conn.ws.send_binary(bytes)) break;
      sent.push_back(id);
    }
    total += sent.size();
    const bool all_sent = sent.size() == rows->size();
    if (store->delete_audio(sent)) {
      for (int64_t id : sent) loop.outbox_at.erase(id);
    } else {
      break;  // the next round would read the same rows again
    }
    if (!all_sent) break;
  }
  if (any) diag("[stream:" + loop.key + "] replayed " + std::to_string(total) + " queued chunks");
}

void note_audio(Loop& loop, Connection& conn, uint64_t samples, std::optional<uint64_t> at) {
  TaskClock& c = conn.clock;
  if (at) {
    const int64_t shift = static_cast<int64_t>(*at) - static_cast<int64_t>(c.sent);
    if (!c.shift || std::llabs(shift - *c.shift) > kClockSlackSamples) {
      c.shift = shift;
      loop.sink.add(clock_notice(c.sent / kSamplesPerMs, *at / kSamplesPerMs));
    }
  }
  c.sent += samples;
}

}  // namespace detail

std::string clock_notice(uint64_t task_ms, uint64_t session_ms) {
  return "[stream] task time " + std::to_string(task_ms) + " ms is session time " + std::to_string(session_ms) + " ms";
}

awaitable<void> run_session(SessionConfig cfg, SpeakerTag channel, LineSink sink, AudioReceiver audio,
                            StopReceiver stop) {
  detail::Loop loop{std::move(cfg),  channel, std::string(tag_text(channel)), std::move(sink), std::move(audio),
                    std::move(stop), nullptr};
  loop.started_at_ms = now_epoch_ms();
  loop.waker = std::make_shared<detail::Waker>(co_await asio::this_coro::executor);
  loop.audio.set_wakeup(loop.waker);
  loop.stop.set_wakeup(loop.waker);
  (void)storage::ensure();

  const Timings& t = loop.cfg.timings;
  milliseconds backoff = t.backoff_first;
  for (;;) {
    loop.connected = loop.stopped = loop.failed = false;
    const Status st = co_await detail::connect_and_stream(loop);
    if (loop.stopped || loop.failed) break;
    // Only a connection that streamed a while shows the service is back; one it drops at once
    // keeps the back-off growing.
    if (loop.connected && detail::clock::now() - loop.connected_at >= t.backoff_reset_after) backoff = t.backoff_first;
    if (!st) {
      diag("[stream:" + loop.key + "] disconnected: " + diag_text(st.error().message()));
      loop.sink.add("[stream] reconnecting\u2026 (" + st.error().message() + ")");
    } else {
      diag("[stream:" + loop.key + "] session ended; resuming");
      loop.sink.add("[stream] session ended, resuming\u2026");
    }
    if (co_await detail::offline_drain(loop)) break;
    co_await detail::backoff_wait(t, backoff);
    backoff = std::min(backoff * 2, t.backoff_cap);
  }
  loop.sink.reset();
  loop.audio.close();
  loop.stop.close();
}

}  // namespace orvelle::stream
