// The recognition session loop shared by every provider: connect, send the channel's audio,
// forward the service's text frames as lines, keep alive, reconnect with back-off, queue the
// audio of an outage in the store's outbox and replay all of it after the next connection,
// before any queued audio.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/speaker_tag.h"
#include "net/websocket.h"
#include "stream/line_sink.h"
#include "stream/channel_registry.h"
#include "stream/runtime.h"

namespace orvelle::stream {

using std::chrono::milliseconds;

// The loop's timings. The defaults are the product's; tests shorten them.
struct Timings {
  milliseconds backoff_first{500};  // also the back-off after a connection that streamed long enough
  milliseconds backoff_cap{15'000};
  // A connection that streamed this long resets the back-off; one the service drops sooner
  // keeps it growing, so a service that accepts and drops every connection is not hammered.
  milliseconds backoff_reset_after{10'000};
  milliseconds tick_period{2'000};         // keep-alive tick, first tick at once
  milliseconds keepalive_silence{2'000};   // send a keep-alive after this long without a send
  milliseconds drain_frame_wait{1'500};    // after a stop: wait this long for each next frame
  milliseconds drain_limit{5'000};         // after a stop: the drain ends by then in any case
  milliseconds offline_period{1'500};      // audio of this long after a drop goes to the outbox
  milliseconds connect_timeout{10'000};    // connect, TLS and handshake together
  milliseconds connect_after_stop{1'500};  // a stop seen while connecting leaves this long to finish
  milliseconds close_timeout{1'000};       // waiting for the service's close reply
  milliseconds send_timeout{10'000};       // a message not out by then fails the connection
  // Outbox rows queued this long before the session started belong to an earlier meeting: the
  // first replay discards them.
  milliseconds outbox_max_age{60'000};
  // The back-off wait; none: a timer. Tests put a recorder here.
  std::function<awaitable<void>(milliseconds)> backoff_wait;
};

// Whether `frame` holds "TaskFailed" (case-sensitive), the failure marker of every provider.
bool has_task_failed_marker(const std::string& frame);

// What a provider plugs into the loop.
struct SessionConfig {
  std::string endpoint;                                      // ws:// or wss://, used unchanged for every connection
  std::string scheme = "Token";                              // the word before the token in Authorization
  std::string token;                                         // empty: no Authorization header
  std::vector<net::Header> headers;                          // further handshake headers
  std::optional<std::string> start_frame;                    // text sent first on every connection
  std::optional<std::string> stop_frame;                     // text sent once when asked to stop
  std::string completion_marker = "TranscriptionCompleted";  // a frame with it ends the connection
  // A frame for which this holds reports the provider's refusal of the task: it ends the session.
  std::function<bool(const std::string&)> is_failure = &has_task_failed_marker;
  net::TlsOptions tls;
  Timings timings;
};

// Runs the session until it is stopped (a stop request, or its stop queue closed because a newer
// session took the channel) or the service reports a failed task. Never fails; every problem is
// a line on `sink`. Must run on a strand (Runtime::spawn gives each task one).
awaitable<void> run_session(SessionConfig cfg, SpeakerTag channel, LineSink sink, AudioReceiver audio,
                            StopReceiver stop);

// The description of a failed-task frame: the message and (code) of the payload, else those of
// the header (where Qwen puts them), else the header's status text, else "status " and the
// header's status, else the frame cut to 300 characters.
std::string describe_task_failure(const std::string& frame);

// The notice that time `task_ms` of the connection's recognition task is `session_ms` on the
// session clock: "[stream] task time 0 ms is session time 134064 ms". It comes before the audio
// at that place goes out: at the first audio of each connection, and again whenever the audio
// sent no longer follows on the clock (a keep-alive, audio withheld, a capture restart).
std::string clock_notice(uint64_t task_ms, uint64_t session_ms);

// The first 300 characters (code points) of `text`, with "…" appended when it was longer.
std::string truncate(const std::string& text);

// "scheme token" when every byte is allowed in a header value, else none.
std::optional<std::string> authorization_value(const std::string& scheme, const std::string& token);

}  // namespace orvelle::stream
