// Live recognition against a loopback WebSocket server:
//  - latency from stream::feed_audio to the message's arrival at the server (median, p99), with
//    one and with both channels streaming;
//  - sustained throughput of one channel;
//  - bytes lost or doubled across 20 forced disconnects (with the outbox in a temporary HOME);
//  - a long outage on a simulated clock (10 minutes of audio, 8 of them offline): chunks lost,
//    doubled and out of order, and the time from the reconnect to the first live chunk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <source_location>
#include <thread>

#include "api/stream.h"
#include "bridge/sink.h"
#include "storage/storage.h"
#include "stream/generic.h"
#include "support/ws_server.h"

namespace {

using namespace orvelle;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

bool smoke() { return std::getenv("ORVELLE_BENCH_SMOKE") != nullptr; }

// A sink whose end can be waited for.
struct EndWait {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  static void on_end(void* user) {
    auto* self = static_cast<EndWait*>(user);
    std::lock_guard lock(self->mu);
    self->ended = true;
    self->cv.notify_all();
  }
  stream::LineSink sink() {
    auto events = std::make_shared<bridge::EventSink>(nullptr, &on_end, this);
    return api::stream::line_sink(bridge::Sink<std::string>(std::move(events)));
  }
  void wait() {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, 30s, [&] { return ended; })) std::fprintf(stderr, "[bench] a stream did not end within 30 s\n");
  }
};

void wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 30s,
                const std::source_location& where = std::source_location::current()) {
  const auto until = clock_type::now() + timeout;
  while (!pred() && clock_type::now() < until) std::this_thread::yield();
  if (!pred()) std::fprintf(stderr, "[bench] waited in vain at line %u\n", static_cast<unsigned>(where.line()));
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// The test server never answers a stop: the drain after it is not what these benchmarks time.
stream::StartOptions quick_stop() {
  stream::StartOptions opts;
  opts.timings.drain_frame_wait = 50ms;
  return opts;
}

// Latency of a 20 ms chunk (640 bytes) from feed_audio to the server, per channel in turn.
void BM_FeedToWireLatency(benchmark::State& state) {
  const bool both = state.range(0) == 2;
  test::WsTestServer server;
  std::mutex mu;
  std::vector<double> latencies_us;
  std::atomic<uint64_t> arrived{0};
  server.on_binary([&](size_t, const std::string& data) {
    if (data.size() != 640) return;  // keep-alives
    int64_t sent;
    std::memcpy(&sent, data.data(), 8);
    const double us = static_cast<double>(now_ns() - sent) / 1000.0;
    std::lock_guard lock(mu);
    latencies_us.push_back(us);
    arrived++;
  });
  const std::vector<SpeakerTag> tags = both ? std::vector<SpeakerTag>{SpeakerTag::SelfSpeaker, SpeakerTag::Others}
                                            : std::vector<SpeakerTag>{SpeakerTag::SelfSpeaker};
  std::vector<std::unique_ptr<EndWait>> ends;
  for (SpeakerTag t : tags) {
    stream::stop(t);  // no pre-roll from an earlier benchmark
    ends.push_back(std::make_unique<EndWait>());
    (void)stream::start(server.url(), "", t, ends.back()->sink(), quick_stop());
  }
  wait_until([&] {
    size_t up = 0;
    for (const auto& r : server.records()) up += r.upgraded && !r.ended;
    return up == tags.size();
  });

  uint64_t sent = 0;
  for (auto _ : state) {
    for (SpeakerTag t : tags) {
      std::vector<uint8_t> chunk(640, 1);
      const int64_t ts = now_ns();
      std::memcpy(chunk.data(), &ts, 8);
      stream::feed_audio(t, std::move(chunk));
    }
    sent += tags.size();
    wait_until([&] { return arrived.load() >= sent; }, 5s);
  }
  stream::stop_all();
  for (auto& e : ends) e->wait();
  std::lock_guard lock(mu);
  state.counters["p50_us"] = percentile(latencies_us, 0.50);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
  state.counters["chunks"] = static_cast<double>(latencies_us.size());
}
BENCHMARK(BM_FeedToWireLatency)->Arg(1)->Arg(2)->ArgName("channels")->UseRealTime()->Unit(benchmark::kMicrosecond);

// One channel fed 100 ms chunks as fast as possible; bytes per second reach the server.
void BM_ChannelThroughput(benchmark::State& state) {
  const size_t chunks = smoke() ? 200 : 5000;
  constexpr size_t kChunk = 3200;
  test::WsTestServer server;
  std::atomic<uint64_t> bytes{0};
  server.on_binary([&](size_t, const std::string& d) {
    if (d.size() == kChunk && d[0] != 0) bytes += d.size();
  });
  stream::stop(SpeakerTag::Others);
  EndWait end;
  (void)stream::start(server.url(), "", SpeakerTag::Others, end.sink(), quick_stop());
  wait_until([&] { return server.record(0).upgraded; });
  uint64_t expected = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> chunk(kChunk, 7);
    for (size_t i = 0; i < chunks; ++i) stream::feed_audio(SpeakerTag::Others, chunk);
    expected += chunks * kChunk;
    wait_until([&] { return bytes.load() >= expected; });
  }
  stream::stop(SpeakerTag::Others);
  end.wait();
  state.SetBytesProcessed(static_cast<int64_t>(bytes.load()));
  // 16 kHz mono PCM16 is 32,000 bytes a second.
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(bytes.load()) / 32000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChannelThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

// 20 drops of the connection while audio keeps coming; every chunk carries its number.
void BM_ForcedDisconnects(benchmark::State& state) {
  const int kDrops = smoke() ? 5 : 20;
  if (storage::ensure() == nullptr) {
    state.SkipWithError("the store cannot be opened");
    return;
  }

  double lost = 0, doubled = 0, disorder = 0;
  for (auto _ : state) {
    test::WsTestServer server;
    stream::stop(SpeakerTag::SelfSpeaker);
    stream::StartOptions opts;
    opts.timings.offline_period = 100ms;  // the drops' outcome does not depend on the pauses
    opts.timings.backoff_first = 20ms;
    // Each connection streams only a moment before its drop: without this the back-off would
    // grow to its cap of 15 s as if the service dropped every connection at once.
    opts.timings.backoff_reset_after = 0ms;
    EndWait end;
    (void)stream::start(server.url(), "", SpeakerTag::SelfSpeaker, end.sink(), opts);
    uint32_t next = 1;
    auto feed = [&](uint32_t n, std::chrono::microseconds gap) {
      for (uint32_t i = 0; i < n; ++i, ++next) {
        std::vector<uint8_t> c(640);
        for (size_t k = 0; k < c.size(); k += 4) std::memcpy(c.data() + k, &next, 4);
        stream::feed_audio(SpeakerTag::SelfSpeaker, std::move(c));
        std::this_thread::sleep_for(gap);
      }
    };
    auto received = [&] {
      std::vector<uint32_t> seq;
      for (const auto& m : server.binary_messages()) {
        if (m.size() == 3200 && std::all_of(m.begin(), m.end(), [](char c) { return c == 0; })) continue;
        for (size_t at = 0; at + 640 <= m.size(); at += 640) {
          uint32_t v;
          std::memcpy(&v, m.data() + at, 4);
          seq.push_back(v);
        }
      }
      return seq;
    };
    auto live = [&] {
      const auto recs = server.records();
      for (size_t i = recs.size(); i-- > 0;)
        if (recs[i].upgraded && !recs[i].ended) return i;
      return SIZE_MAX;
    };
    for (int d = 0; d < kDrops; ++d) {
      wait_until([&] { return live() != SIZE_MAX; });
      feed(50, 500us);
      wait_until([&] {
        auto s = received();
        return !s.empty() && s.back() == next - 1;
      });
      server.reset(live());
      feed(50, 2ms);  // during the outage
    }
    wait_until([&] {
      auto s = received();
      return !s.empty() && s.back() == next - 1;
    });
    const auto seq = received();
    const std::set<uint32_t> unique(seq.begin(), seq.end());
    lost += static_cast<double>(next - 1) - static_cast<double>(unique.size());
    doubled += static_cast<double>(seq.size() - unique.size());
    disorder += std::is_sorted(seq.begin(), seq.end()) ? 0 : 1;
    stream::stop(SpeakerTag::SelfSpeaker);
    end.wait();
  }
  state.counters["chunks_lost"] = lost;
  state.counters["chunks_doubled"] = doubled;
  state.counters["runs_out_of_order"] = disorder;
}
BENCHMARK(BM_ForcedDisconnects)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A long outage on a simulated clock: the back-off, the keep-alive and the pace of the audio run
// 100 times faster than real, so 10 minutes of 20 ms chunks take 6 s. The service refuses every
// connection from minute 1 to minute 9; the outbox then holds nearly all of those 8 minutes.
// Every chunk must reach the server once and in order. Also measured: the real time from the
// reconnect's TCP accept to the arrival of the first chunk captured after it.
void BM_LongOutage(benchmark::State& state) {
  constexpr int kSpeedup = 100;
  constexpr auto kChunkGap = std::chrono::microseconds(20'000 / kSpeedup);
  const uint32_t minute = 60'000 / 20;
  const uint32_t total = smoke() ? minute : 10 * minute;
  // The service is back for the last tenth, at least 30 s: longer than the back-off cap.
  const uint32_t outage_from = total / 10, outage_to = total - std::max(total / 10, minute / 2);
  storage::Storage* store = storage::ensure();
  if (store == nullptr) {
    state.SkipWithError("the store cannot be opened");
    return;
  }

  double lost = 0, doubled = 0, disorder = 0, to_live_ms = 0, outbox_rows = 0;
  for (auto _ : state) {
    (void)store->discard_audio_before("self", INT64_MAX);
    stream::stop(SpeakerTag::SelfSpeaker);
    test::WsTestServer server;
    std::mutex mu;
    std::vector<uint32_t> seq;
    std::vector<clock_type::time_point> arrived_at(total + 1);
    server.on_binary([&](size_t, const std::string& m) {
      if (m.size() != 640) return;  // keep-alives
      uint32_t v;
      std::memcpy(&v, m.data(), 4);
      std::lock_guard lock(mu);
      seq.push_back(v);
      if (v <= total && arrived_at[v] == clock_type::time_point{}) arrived_at[v] = clock_type::now();
    });
    auto received = [&] {
      std::lock_guard lock(mu);
      return seq.size();
    };
    stream::StartOptions opts;
    stream::Timings& t = opts.timings;
    t.backoff_first /= kSpeedup;
    t.backoff_cap /= kSpeedup;
    t.tick_period /= kSpeedup;
    t.keepalive_silence /= kSpeedup;
    // An offline period long enough to move the whole backlog to the store, as it does at the
    // real pace (a store write does not get faster with the clock).
    t.offline_period /= 10;
    EndWait end;
    (void)stream::start(server.url(), "", SpeakerTag::SelfSpeaker, end.sink(), opts);
    wait_until([&] { return server.record(0).upgraded; });

    std::vector<clock_type::time_point> fed_at(total + 1);
    const auto t0 = clock_type::now();
    for (uint32_t i = 1; i <= total; ++i) {
      std::this_thread::sleep_until(t0 + kChunkGap * i);
      if (i == outage_from) {
        server.set_mode(test::WsTestServer::Mode::Refuse);
        server.reset(0);
      }
      if (i == outage_to) {
        const auto rows = store->pending_audio_count("self");
        outbox_rows = rows ? static_cast<double>(*rows) : 0;
        server.set_mode(test::WsTestServer::Mode::Accept);
      }
      std::vector<uint8_t> c(640);
      for (size_t k = 0; k < c.size(); k += 4) std::memcpy(c.data() + k, &i, 4);
      fed_at[i] = clock_type::now();
      stream::feed_audio(SpeakerTag::SelfSpeaker, std::move(c));
    }
    wait_until([&] { return received() >= total; }, 60s);
    std::this_thread::sleep_for(50ms);  // anything sent twice arrives too

    const auto recs = server.records();
    clock_type::time_point back{};
    for (size_t i = 1; i < recs.size(); ++i) {
      if (recs[i].upgraded) {
        back = recs[i].accepted_at;
        break;
      }
    }
    std::lock_guard lock(mu);
    const std::set<uint32_t> unique(seq.begin(), seq.end());
    lost += static_cast<double>(total) - static_cast<double>(unique.size());
    doubled += static_cast<double>(seq.size() - unique.size());
    for (size_t i = 1; i < seq.size(); ++i) disorder += seq[i] < seq[i - 1] ? 1 : 0;
    for (uint32_t i = 1; i <= total && back != clock_type::time_point{}; ++i) {
      if (fed_at[i] >= back) {
        if (arrived_at[i] != clock_type::time_point{})
          to_live_ms += std::chrono::duration<double, std::milli>(arrived_at[i] - back).count();
        break;
      }
    }
    stream::stop(SpeakerTag::SelfSpeaker);
    end.wait();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["audio_min"] = total / static_cast<double>(minute);
  state.counters["outbox_rows_at_return"] = outbox_rows / runs;
  state.counters["bytes_lost"] = lost * 640;
  state.counters["bytes_doubled"] = doubled * 640;
  state.counters["chunks_out_of_order"] = disorder;
  state.counters["reconnect_to_live_ms"] = to_live_ms / runs;
}
BENCHMARK(BM_LongOutage)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Sessions open the store: it lives in a temporary HOME for the run.
int main(int argc, char** argv) {
  const auto home = std::filesystem::temp_directory_path() / ("orvelle-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("ORVELLE_DB");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
