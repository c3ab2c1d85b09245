/*
 * Gives session tests their tools: a collector for the lines a session emits, audio chunks that
 * carry their own number, and a way to start a session. feed_range sends numbered chunks,
 * decode_seq turns received messages back into those numbers, and expect_exact compares them with
 * the range fed. Lines is filled by callbacks and read by the test, with mu_ and cv_ between them.
 */
#include "support/stream_fixture.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/temp_home.h"

namespace orvelle::stream::testing {

namespace {

// Sessions open the store: keep it in a temporary HOME for the whole test program.
class HomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { home_ = std::make_unique<test::TempHome>(); }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<test::TempHome> home_;
};

[[maybe_unused]] const auto* const kHome = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

}  // namespace

Lines::Lines() : events_(std::make_shared<bridge::EventSink>(&Lines::on_event, &Lines::on_end, this)) {}

Lines::~Lines() {
  // Gives up this object's own hold on the sink. The sink's callbacks carry a bare `this`, so if
  // the end has not come yet, stop_all is called and up to 20 s are spent waiting for it before
  // the members go.
  events_.reset();
  if (!wait_end(0ms)) {
    stop_all();
    wait_end(20s);
  }
}

void Lines::on_event(void* user, const char* json) {
  auto* self = static_cast<Lines*>(user);
  auto v = nlohmann::json::parse(json, nullptr, false);
  std::string line = v.is_string() ? v.get<std::string>() : std::string("<not a text event>");
  std::lock_guard lock(self->mu_);
  (line.starts_with(kClockNoticeStart) ? self->clock_ : self->lines_).push_back(std::move(line));
  self->cv_.notify_all();
}

void Lines::on_end(void* user) {
  auto* self = static_cast<Lines*>(user);
  std::lock_guard lock(self->mu_);
  self->ended_ = true;
  // Notified under the lock: a destructor waiting in wait_end cannot go on and destroy cv_ while
  // it is still in use here.
  self->cv_.notify_all();
}

std::vector<std::string> Lines::all() {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> Lines::clock_notices() {
  std::lock_guard lock(mu_);
  return clock_;
}

size_t Lines::count(const std::string& line) {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
}

bool Lines::wait_line(const std::string& line, std::chrono::milliseconds timeout) {
  return wait_count(line, 1, timeout);
}

bool Lines::wait_count(const std::string& line, size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout,
                      [&] { return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line)) >= n; });
}

bool Lines::wait_end(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return ended_; });
}

bool Lines::ended() {
  std::lock_guard lock(mu_);
  return ended_;
}

Timings fast_timings() {
  Timings t;
  t.backoff_first = 20ms;
  t.backoff_cap = 160ms;
  t.backoff_reset_after = 400ms;
  t.tick_period = 50ms;
  t.keepalive_silence = 200ms;
  t.drain_frame_wait = 300ms;
  t.drain_limit = 3000ms;
  t.offline_period = 100ms;
  t.connect_timeout = 5000ms;
  t.connect_after_stop = 1000ms;
  t.close_timeout = 500ms;
  t.send_timeout = 1000ms;
  return t;
}

// Repeats seq in little-endian order: 0x01020304 becomes 04 03 02 01 over and over. Up to three
// bytes left at the end stay 0. A 3200-byte chunk with seq 0 looks the same as a keepalive and is
// dropped by decode_seq.
std::vector<uint8_t> seq_chunk(uint32_t seq, size_t bytes) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    out[i] = static_cast<uint8_t>(seq);
    out[i + 1] = static_cast<uint8_t>(seq >> 8);
    out[i + 2] = static_cast<uint8_t>(seq >> 16);
    out[i + 3] = static_cast<uint8_t>(seq >> 24);
  }
  return out;
}

bool is_keepalive(const std::string& msg) {
  return msg.size() == 3200 && std::all_of(msg.begin(), msg.end(), [](char c) { return c == 0; });
}

// Joins the messages first, so chunks need not line up with message borders. block must be the
// chunk size that was fed, and not 0, or the loop would not advance.
std::vector<uint32_t> decode_seq(const std::vector<std::string>& messages, size_t block) {
  std::string all;
  for (const auto& m : messages) {
    if (!is_keepalive(m)) all += m;
  }
  std::vector<uint32_t> out;
  for (size_t at = 0; at < all.size(); at += block) {
    const std::string b = all.substr(at, block);
    uint32_t v = 0;
    std::memcpy(&v, b.data(), std::min<size_t>(4, b.size()));
    bool same = b.size() == block;
    for (size_t i = 0; same && i + 4 <= b.size(); i += 4) same = std::memcmp(b.data() + i, &v, 4) == 0;
    // Marks a block that is short or holds mixed numbers. With block 3200, 8000 bytes give two
    // whole blocks and a marked one of 1600.
    out.push_back(same ? v : 0xFFFFFFFFu);
  }
  return out;
}

void feed_range(SpeakerTag tag, uint32_t first, uint32_t last, std::chrono::microseconds gap, size_t bytes) {
  for (uint32_t i = first; i <= last; ++i) {
    feed_audio(tag, seq_chunk(i, bytes));
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
  }
}

void expect_exact(const std::vector<uint32_t>& got, uint32_t first, uint32_t last) {
  const auto want = iota_seq(first, last);
  if (got == want) return;
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  std::string around;
  // Shows up to three values before the difference and seven after it: at i = 10, indexes 7 to 17.
  // The test for i >= 3 keeps the unsigned subtraction from wrapping.
  for (size_t k = i >= 3 ? i - 3 : 0; k < std::min(got.size(), i + 8); ++k) around += std::to_string(got[k]) + " ";
  ADD_FAILURE() << "received " << got.size() << " chunks of " << want.size() << " (" << first << ".." << last
                << "); first difference at " << i << ": " << around;
}

std::vector<uint32_t> iota_seq(uint32_t first, uint32_t last) {
  std::vector<uint32_t> out;
  for (uint32_t i = first; i <= last; ++i) out.push_back(i);
  return out;
}

void start_session(SessionConfig cfg, SpeakerTag tag, LineSink sink) {
  ChannelClaim claim = setup_channels(tag);
  struct Task {
    SessionConfig cfg;
    AudioReceiver audio;
    StopReceiver stop;
  };
  // The shared pointer keeps the lambda below copyable. Its contents are moved out when the lambda
  // runs, so it can be run only once.
  auto task = std::make_shared<Task>(Task{std::move(cfg), std::move(claim.audio), std::move(claim.stop)});
  spawn_session_task(
      StartOptions{}, tag, claim.generation, std::move(sink), [task, tag](LineSink s) -> awaitable<void> {
        co_await run_session(std::move(task->cfg), tag, std::move(s), std::move(task->audio), std::move(task->stop));
      });
}

}  // namespace orvelle::stream::testing
