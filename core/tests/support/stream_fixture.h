// Helpers for session tests: a line recorder behind a real event sink, short timings,
// sequence-numbered audio and a session started with any loop configuration.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "api/stream.h"
#include "bridge/sink.h"
#include "stream/generic.h"
#include "stream/session_loop.h"
#include "stream/provider_task.h"
#include "support/ws_server.h"

namespace orvelle::stream::testing {

using namespace std::chrono_literals;
using test::WsTestServer;

// How every clock notice of the session loop begins (stream::clock_notice).
inline const std::string kClockNoticeStart = "[stream] task time ";

// Collects the lines of one stream and its end; the clock notices apart from the others.
class Lines {
 public:
  Lines();
  // Stops every session if this stream is still open, and waits for its end.
  ~Lines();
  LineSink sink() const { return api::stream::line_sink(bridge::Sink<std::string>(events_)); }
  std::shared_ptr<bridge::EventSink> event_sink() const { return events_; }
  // Drops the recorder's own hold, so the stream ends when the session lets go.
  void release() { events_.reset(); }

  // The lines without the clock notices.
  std::vector<std::string> all();
  std::vector<std::string> clock_notices();
  bool wait_line(const std::string& line, std::chrono::milliseconds timeout = 10s);
  bool wait_count(const std::string& line, size_t n, std::chrono::milliseconds timeout = 10s);
  bool wait_end(std::chrono::milliseconds timeout = 10s);
  bool ended();
  size_t count(const std::string& line);

 private:
  static void on_event(void* user, const char* json);
  static void on_end(void* user);
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<std::string> clock_;
  bool ended_ = false;
  std::shared_ptr<bridge::EventSink> events_;
};

// Timings of a few milliseconds to a few hundred.
Timings fast_timings();

// A chunk of `bytes` bytes holding the 32-bit little-endian number `seq` over and over.
std::vector<uint8_t> seq_chunk(uint32_t seq, size_t bytes = 640);
// The sequence numbers of the concatenated non-keep-alive messages, one per 640-byte block
// (0xFFFFFFFF for a block that is not one repeated number).
std::vector<uint32_t> decode_seq(const std::vector<std::string>& messages, size_t block = 640);
std::vector<uint32_t> iota_seq(uint32_t first, uint32_t last);
bool is_keepalive(const std::string& msg);
// Feeds seq_chunk(first) .. seq_chunk(last) of `bytes` bytes to the channel, one every `gap`.
void feed_range(SpeakerTag tag, uint32_t first, uint32_t last, std::chrono::microseconds gap = 500us,
                size_t bytes = 640);
// Fails the test unless `got` is first..last, each once and in order; says where it differs.
void expect_exact(const std::vector<uint32_t>& got, uint32_t first, uint32_t last);

// Starts a session task with `cfg` on the channel, as a provider's start call does.
void start_session(SessionConfig cfg, SpeakerTag tag, LineSink sink);

inline const std::string kReconnectConnect = "[stream] reconnecting\u2026 (websocket connect)";
inline const std::string kResuming = "[stream] session ended, resuming\u2026";

}  // namespace orvelle::stream::testing
