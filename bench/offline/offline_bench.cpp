// The end-of-session pass over 10 minutes of a two-voice conversation with the generated models,
// as a real-time factor (processing time over audio time), next to sherpa-onnx's own offline
// diarization call on the same audio, which the pass makes first. Ratio: our whole pass / the
// engine call alone. Target: at most 1.20 (the pass adds no more than 20 %).
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "diarize/diarizer.h"
#include "offline/engine.h"
#include "offline/segmentation_files.h"
#include "voiceprint/sherpa_embedder.h"

namespace orvelle::bench {
namespace {

bool smoke() { return std::getenv("ORVELLE_BENCH_SMOKE") != nullptr; }

const std::vector<float>& session() {
  static const std::vector<float> audio = test::two_voices(smoke() ? 30 : 600);
  return audio;
}
double audio_seconds() { return static_cast<double>(session().size()) / 16000.0; }

std::unique_ptr<offline::Engine> make_engine() {
  auto e = offline::create_sherpa_engine(test::segmentation_file("segmentation.onnx"),
                                         std::filesystem::path(ORVELLE_SPEAKER_TEST_MODELS) / "speaker.onnx");
  if (!e) {
    std::fprintf(stderr, "%s\n", e.error().report().c_str());
    std::abort();
  }
  return std::move(*e);
}

// The cell's view of an engine owned elsewhere, so that both runs use the same engine.
class Borrowed final : public offline::Engine {
 public:
  explicit Borrowed(offline::Engine& e) : e_(e) {}
  int32_t sample_rate() const override { return e_.sample_rate(); }
  Result<offline::EngineResult> process(std::span<const float> samples) override { return e_.process(samples); }

 private:
  offline::Engine& e_;
};

std::unique_ptr<voiceprint::SherpaEmbedder> make_embedder() {
  auto e = voiceprint::SherpaEmbedder::load_file(std::filesystem::path(ORVELLE_SPEAKER_TEST_MODELS) / "speaker.onnx");
  if (!e) std::abort();
  return std::move(*e);
}

// The ratio is taken against the engine call the pass makes itself (timed inside the pass), as
// the same call on the same audio measured separately varies by more than the pass adds on a
// shared machine; the separate call is reported beside it.
//
// CPU time of the calling thread: both runs do all their work on it (one inference thread per
// model, run inline), and it is less disturbed by other work on the machine than wall time.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Totals {
  double engine_s = 0, pass_s = 0;
  double engine_in_pass_s = 0;  // the pass's own engine call
  size_t segments = 0, events = 0;
};
Totals g_totals;

// Each iteration runs sherpa-onnx's offline diarization alone (segmentation, its embeddings,
// clustering), then the whole pass on the same audio (that engine call through the shared cell,
// one embedding per offline segment, naming from a roster of one enrolled voice, merging and
// absorbing, the final events), so that both meet the same load on the machine.
void BM_EndOfSessionPassNextToTheEngineCall(benchmark::State& state) {
  auto engine = make_engine();
  if (!engine->process(test::speech(test::kLowVoice, 1000))) std::abort();  // first runs before timing
  offline::EngineCell cell([&] {
    return Result<std::unique_ptr<offline::Engine>>(std::unique_ptr<offline::Engine>(new Borrowed(*engine)));
  });
  if (!cell.process(test::speech(test::kLowVoice, 1000))) std::abort();
  auto enrol = make_embedder();
  const std::vector<diarize::EnrolledSpeaker> roster{
      {"1", "Ann", enrol->embed(test::speech(test::kLowVoice, 2000, 7))}};
  diarize::Diarizer d({}, make_embedder());
  // Two live clusters, as the live diarizer would have found.
  d.identifier().identify(enrol->embed(test::speech(test::kLowVoice, 1500, 3)));
  d.identifier().identify(enrol->embed(test::speech(test::kHighVoice, 1500, 3)));
  Totals t;
  d.set_final_pass_deps({[&](std::span<const float> s) {
                           const double c0 = thread_cpu_seconds();
                           auto r = cell.process(s);
                           t.engine_in_pass_s += thread_cpu_seconds() - c0;
                           return r;
                         },
                         [&] { return roster; }});

  auto run_engine = [&] {
    const double c0 = thread_cpu_seconds();
    auto r = engine->process(session());
    t.engine_s += thread_cpu_seconds() - c0;
    if (!r) std::abort();
    t.segments = r->segments.size();
  };
  auto run_pass = [&] {
    const double c0 = thread_cpu_seconds();
    auto events = d.final_pass(session());
    t.pass_s += thread_cpu_seconds() - c0;
    t.events = events.size();
    benchmark::DoNotOptimize(events.data());
  };
  // The run that comes second in a pair is measurably faster (the allocator reuses what the first
  // one freed), so the order alternates.
  bool engine_first = true;
  for (auto _ : state) {
    if (engine_first) {
      run_engine();
      run_pass();
    } else {
      run_pass();
      run_engine();
    }
    engine_first = !engine_first;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["engine_rtf"] = t.engine_s / n / audio_seconds();
  state.counters["pass_rtf"] = t.pass_s / n / audio_seconds();
  state.counters["ratio"] = t.pass_s / t.engine_in_pass_s;
  state.counters["ratio_to_separate_call"] = t.pass_s / t.engine_s;
  state.counters["events"] = static_cast<double>(t.events);
  g_totals = t;
  g_totals.engine_s /= n;
  g_totals.pass_s /= n;
  g_totals.engine_in_pass_s /= n;
}
BENCHMARK(BM_EndOfSessionPassNextToTheEngineCall)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace
}  // namespace orvelle::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& t = orvelle::bench::g_totals;
  if (t.engine_s > 0) {
    const double secs = orvelle::bench::audio_seconds();
    std::printf("end-of-session pass, %.0f s of two voices, generated models, one thread per model\n", secs);
    std::printf("  CPU real-time factor: engine call %.4f, whole pass %.4f (%zu segments, %zu final events)\n",
                t.engine_s / secs, t.pass_s / secs, t.segments, t.events);
    std::printf("  ratio whole pass / its engine call %.3f (target <= 1.20); / the separate call %.2f\n",
                t.pass_s / t.engine_in_pass_s, t.pass_s / t.engine_s);
  }
  return 0;
}
