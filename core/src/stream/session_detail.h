// Internals of the session loop, shared by its two source files.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "stream/session_loop.h"

namespace orvelle::stream::detail {

using clock = std::chrono::steady_clock;

// Wakes the session task: notified by its queues (from any thread) and by its own child
// coroutines. A notification may be stale; the task looks at every source again after waking.
// The deadline is one timer that lives with the waker and is set again only when the deadline
// changes; when it expires it notifies like the queues do. A wait is then one hand-over, not a
// race of a new timer against the channel.
class Waker : public Wakeup, public std::enable_shared_from_this<Waker> {
 public:
  explicit Waker(boost::asio::any_io_executor ex);
  void notify() noexcept override;
  // Returns after a notification (possibly an earlier one) or at `deadline`. Only the session
  // task calls it.
  awaitable<void> wait_until(clock::time_point deadline);

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> ch_;
  boost::asio::steady_timer timer_;  // the session task's alone
  clock::time_point armed_ = clock::time_point::max();
};

// The service's time line on one connection: it counts from the first audio it receives,
// keep-alives included. The loop tells the caller where that line lies on the session clock.
struct TaskClock {
  uint64_t sent = 0;             // samples sent on the connection
  std::optional<int64_t> shift;  // session-clock place minus task place, as last told
};

// One connection, shared with its connect and reader coroutines (all on the task's strand).
struct Connection {
  Connection(boost::asio::any_io_executor ex, net::TlsOptions tls, std::chrono::milliseconds send_timeout)
      : ws(ex, std::move(tls), net::kWsMaxMessageBytes, send_timeout) {}
  net::WsClient ws;
  bool connect_done = false;
  Status connect_status;
  std::deque<net::WsFrame> frames;  // read but not yet served
  bool reader_done = false;
  TaskClock clock;
};

// The state of one session.
struct Loop {
  SessionConfig cfg;
  SpeakerTag channel;
  std::string key;  // "self" / "others": outbox source and stderr tag
  LineSink sink;
  AudioReceiver audio;
  StopReceiver stop;
  std::shared_ptr<Waker> waker;
  std::minstd_rand rng{std::random_device{}()};
  std::optional<AudioChunk> unsent;  // the chunk whose send failed; queued first when offline
  std::map<int64_t, uint64_t> outbox_at;  // outbox row id → clock place, for the rows this loop queued
  int64_t started_at_ms = 0;         // session start, system clock epoch ms (as outbox rows are dated)
  bool stale_discarded = false;      // the outbox holds no rows of an earlier meeting any more
  // Flags of the current connection attempt.
  bool connected = false;
  clock::time_point connected_at;  // when `connected` was set
  bool stopped = false;
  bool failed = false;
};

// One connection from request to close; reports through the loop's flags.
awaitable<Status> connect_and_stream(Loop& loop);

// Before `samples` samples of audio go out on `conn`: a clock notice when the connection's time
// line no longer meets the session clock at `at` (none: audio of an unknown place, taken to
// follow what was sent before).
void note_audio(Loop& loop, Connection& conn, uint64_t samples, std::optional<uint64_t> at);

// Rows of the outbox read and sent per round of a replay.
inline constexpr int64_t kReplayRoundRows = 1000;

// The whole outbox of the loop's channel sent on `conn`, oldest first, in rounds of at most
// kReplayRoundRows, each round's sent rows deleted; ends early at a failed send. The first
// replay of a session first discards rows queued long before the session started.
awaitable<void> replay_outbox(Loop& loop, Connection& conn);

}  // namespace orvelle::stream::detail
