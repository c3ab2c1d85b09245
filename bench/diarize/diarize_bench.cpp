// Live diarizer throughput on one channel (real-time factor: processing time over audio time)
// with the placeholder embedder and with a generated model through sherpa-onnx, and the memory
// the two-hour session buffer takes when full. Targets: real-time factor at most 0.02 with the
// placeholder; memory growth at most the buffer's 230 MB plus 50 MB.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "diarize/logmel_embedder.h"
#include "diarize/service.h"
#include "diarize/voices.h"  // core/tests/diarize: the generated test voices
#include "voiceprint/sherpa_embedder.h"

namespace orvelle::diarize {
namespace {

constexpr SpeakerTag kTag = SpeakerTag::Others;

bool smoke() { return std::getenv("ORVELLE_BENCH_SMOKE") != nullptr; }

// The live diarizer only: the end-of-session pass at Stop finds nothing (it has its own
// benchmark in bench/offline) and never reaches for the segmentation model.
Result<std::vector<offline::FinalSegment>> no_pass(std::span<const float>) {
  return std::vector<offline::FinalSegment>{};
}

// A conversation of two voices in 2 s turns with 0.6 s pauses, `seconds` long.
std::vector<float> conversation(int seconds) {
  std::vector<float> out;
  for (int turn = 0; static_cast<int>(out.size()) < seconds * 16000; ++turn) {
    test::append(out, test::speech(turn % 2 ? test::kHighVoice : test::kLowVoice, 2000, turn));
    test::append(out, test::silence(600));
  }
  out.resize(static_cast<size_t>(seconds) * 16000);
  return out;
}

// Waits until the thread has let go of its post.
struct Ended {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  size_t events = 0;
};
struct EndMark {
  std::shared_ptr<Ended> e;
  ~EndMark() {
    std::lock_guard lock(e->mu);
    e->done = true;
    e->cv.notify_all();
  }
};

EventPost counting_post(const std::shared_ptr<Ended>& e) {
  auto mark = std::shared_ptr<EndMark>(new EndMark{e});
  return [e, mark](const DiarEvent&) {
    std::lock_guard lock(e->mu);
    ++e->events;
  };
}

void wait_end(Ended& e) {
  std::unique_lock lock(e.mu);
  e.cv.wait(lock, [&] { return e.done; });
}

// Feeds in 10 ms chunks as capture does and waits until the thread has handled all of it.
size_t run_session(const std::vector<float>& audio, const ThreadDeps& deps) {
  auto ended = std::make_shared<Ended>();
  if (!start(kTag, counting_post(ended), deps)) std::abort();
  for (size_t i = 0; i < audio.size(); i += 160)
    feed(kTag, std::span(audio).subspan(i, std::min<size_t>(160, audio.size() - i)));
  take_merges(kTag, std::chrono::hours(1));  // answered after every batch before it
  stop(kTag);
  wait_end(*ended);
  return ended->events;
}

// Runs sessions while the benchmark wants and reports the real-time factor (wall time over audio
// time) and the segments of one session.
void run_and_report(benchmark::State& state, const std::vector<float>& audio, const ThreadDeps& deps) {
  size_t events = 0;
  double wall = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    events = run_session(audio, deps);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double audio_seconds = static_cast<double>(audio.size()) / 16000.0;
  state.counters["rtf"] = wall / (audio_seconds * static_cast<double>(state.iterations()));
  state.counters["segments"] = static_cast<double>(events);
}

// A line of /proc/self/status (in kB there) in MB (10^6 bytes).
double status_mb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) * 1024.0 / 1e6;
  }
  return 0;
}

// Registered first, so that the process's peak is this benchmark's.
void BM_FullSessionBufferMemory(benchmark::State& state) {
  const uint64_t samples = smoke() ? 16000ull * 600 : SessionBuffer::kMaxSamples;  // 10 min or 2 h
  // Quiet noise: the detector runs on every frame, no segment needs an embedding.
  std::vector<float> minute(16000 * 60);
  for (size_t i = 0; i < minute.size(); ++i) minute[i] = (i * 2654435761u % 1000) / 1e6f;
  ThreadDeps deps;
  deps.offline_diarize = no_pass;
  deps.make_embedder = [] { return std::make_unique<LogMelEmbedder>(); };
  deps.load_roster = [] { return std::vector<EnrolledSpeaker>{}; };
  for (auto _ : state) {
    const double before = status_mb("VmRSS:");
    auto ended = std::make_shared<Ended>();
    if (!start(kTag, counting_post(ended), deps)) std::abort();
    for (uint64_t fed = 0; fed < samples; fed += minute.size()) {
      feed(kTag, minute);
      take_merges(kTag, std::chrono::hours(1));  // paces the feed like real time would
    }
    state.counters["rss_before_mb"] = before;
    state.counters["peak_growth_mb"] = status_mb("VmHWM:") - before;
    state.counters["buffer_mb"] = static_cast<double>(samples) * 2 / 1e6;
    stop(kTag);
    wait_end(*ended);
  }
}
BENCHMARK(BM_FullSessionBufferMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_LiveThroughputPlaceholder(benchmark::State& state) {
  const int seconds = smoke() ? 10 : 120;
  const auto audio = conversation(seconds);
  ThreadDeps deps;
  deps.offline_diarize = no_pass;
  deps.make_embedder = [] { return std::make_unique<LogMelEmbedder>(); };
  deps.load_roster = [] { return std::vector<EnrolledSpeaker>{}; };
  run_and_report(state, audio, deps);
}
BENCHMARK(BM_LiveThroughputPlaceholder)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVELLE_SPEAKER_TEST_MODELS
void BM_LiveThroughputModel(benchmark::State& state) {
  const int seconds = smoke() ? 10 : 120;
  const auto audio = conversation(seconds);
  const std::string model = std::string(ORVELLE_SPEAKER_TEST_MODELS) + "/speaker.onnx";
  ThreadDeps deps;
  deps.offline_diarize = no_pass;
  deps.make_embedder = [model]() -> std::unique_ptr<SpeakerEmbedder> {
    auto e = voiceprint::SherpaEmbedder::load_file(model);
    if (!e) std::abort();
    return std::move(*e);
  };
  deps.load_roster = [] { return std::vector<EnrolledSpeaker>{}; };
  run_and_report(state, audio, deps);
}
BENCHMARK(BM_LiveThroughputModel)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
}  // namespace orvelle::diarize

BENCHMARK_MAIN();
