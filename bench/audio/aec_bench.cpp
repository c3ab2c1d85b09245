// Echo cancellation of the microphone next to SpeexDSP's echo canceller, same filter length, on
// speech-like audio through a ~60 ms room with noise 40 dB below the echo: ERLE after convergence
// and CPU time per second of audio.
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "aec/echo_canceller.h"
#include "aec/ring.h"
#include "signals.h"

namespace orvelle::bench {
namespace {

constexpr uint32_t kRate = 16000;
constexpr size_t kFrame = 160;  // 10 ms
// 320,000 samples, exactly 2,000 frames.
constexpr double kSeconds = 20.0;

struct Scenario {
  std::vector<float> ref;  // what the loudspeaker plays (the system audio)
  std::vector<float> mic;  // its echo in the room, plus noise
};

// Built once, on the first call, so both cancellers get identical samples. run() calls it before
// its loop, which keeps the synthesis out of the timing.
const Scenario& scenario() {
  static const Scenario s = [] {
    Scenario sc;
    const auto n = static_cast<size_t>(kSeconds * kRate);
    sc.ref = speech_like(n, kRate, 1);
    sc.mic = convolve(sc.ref, room_response(kRate, 60, 2));
    // The level is taken while `mic` still holds the echo alone. A factor of 0.01 in amplitude is
    // 20·log10(0.01) = -40 dB: an echo of RMS 0.1 gets noise of RMS 0.001.
    const auto floor = noise(n, rms(sc.mic.data(), n) * 0.01, 3);  // -40 dB
    for (size_t i = 0; i < n; ++i) sc.mic[i] += floor[i];
    return sc;
  }();
  return s;
}

struct Outcome {
  double erle_db = 0;
  double cpu_per_audio_s = 0;
};
// Filled by run() and read by main(), which looks the results up by the same name strings.
std::map<std::string, Outcome> g_results;

// ERLE over the second half (after convergence).
double erle(const std::vector<float>& mic, const std::vector<float>& out) {
  const size_t from = mic.size() / 2;
  double a = 0, b = 0;
  for (size_t i = from; i < out.size(); ++i) {
    a += static_cast<double>(mic[i]) * mic[i];
    b += static_cast<double>(out[i]) * out[i];
  }
  // A ratio of energies: 100 times less energy in the output is 20 dB. The noise is part of both
  // sums, so removing the echo alone and leaving the noise gives about 40 dB.
  return 10.0 * std::log10(a / b);
}

// Each call starts with new rings and a new canceller, so every iteration includes the convergence
// from nothing.
std::vector<float> cancel_ours(const Scenario& sc) {
  auto rings = std::make_shared<aec::Rings>();
  aec::EchoCanceller c(rings, true);
  std::vector<float> out;
  out.reserve(sc.mic.size());
  for (size_t k = 0; (k + 1) * kFrame <= sc.mic.size(); ++k) {
    const int64_t t = static_cast<int64_t>(k * kFrame) * aec::kSampleNs;
    // The reference goes in before the microphone frame it belongs to is processed. Its time is
    // one frame later than the microphone's: for k = 3 the microphone has the time of sample 480,
    // the reference that of sample 640.
    rings->reference.push(std::span(sc.ref).subspan(k * kFrame, kFrame), t + kFrame * aec::kSampleNs);
    const auto y = c.process(std::span(sc.mic).subspan(k * kFrame, kFrame), t);
    out.insert(out.end(), y.begin(), y.end());
  }
  return out;
}

std::vector<float> cancel_speex(const Scenario& sc) {
  SpeexEchoState* st = speex_echo_state_init(kFrame, static_cast<int>(aec::kTaps));
  // The control call takes the rate through a pointer to int, hence the variable.
  int rate = kRate;
  speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  std::vector<float> out;
  out.reserve(sc.mic.size());
  spx_int16_t rec[kFrame], play[kFrame], res[kFrame];
  auto to16 = [](float x) {
    // Clamped before scaling, because noise and echo may add up beyond full scale: 1.5 becomes
    // 32767 instead of overflowing 16 bits.
    const float v = std::max(-1.0f, std::min(1.0f, x)) * 32767.0f;
    return static_cast<spx_int16_t>(std::lrint(v));
  };
  for (size_t k = 0; (k + 1) * kFrame <= sc.mic.size(); ++k) {
    for (size_t i = 0; i < kFrame; ++i) {
      rec[i] = to16(sc.mic[k * kFrame + i]);
      play[i] = to16(sc.ref[k * kFrame + i]);
    }
    speex_echo_cancellation(st, rec, play, res);
    // Divided by the same 32767, so that the output is on the scale of the float microphone signal
    // that erle() compares it with.
    for (size_t i = 0; i < kFrame; ++i) out.push_back(static_cast<float>(res[i]) / 32767.0f);
  }
  speex_echo_state_destroy(st);
  return out;
}

template <std::vector<float> (*Cancel)(const Scenario&)>
void run(benchmark::State& state, const char* name) {
  const Scenario& sc = scenario();
  double cpu = 0, e = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const double c0 = thread_cpu_seconds();
    auto out = Cancel(sc);
    // Read before erle() runs, so only the cancellation is charged.
    cpu += thread_cpu_seconds() - c0;
    e = erle(sc.mic, out);
    benchmark::DoNotOptimize(out.data());
    ++n;
  }
  // Averaged over the iterations, then over the audio: 0.4 s of CPU in 2 iterations is 0.2 s per
  // pass, 0.01 s per second of audio, or 100 times real time.
  Outcome o{e, cpu / static_cast<double>(n) / kSeconds};
  g_results[name] = o;
  state.counters["erle_db"] = o.erle_db;
  state.counters["cpu_ms_per_audio_s"] = 1000.0 * o.cpu_per_audio_s;
  state.counters["x_realtime"] = 1.0 / o.cpu_per_audio_s;
}

void BM_EchoCanceller_Ours(benchmark::State& s) { run<cancel_ours>(s, "ours"); }
void BM_EchoCanceller_SpeexDSP(benchmark::State& s) { run<cancel_speex>(s, "speexdsp"); }
// A fixed count spares the library's trial runs, as each iteration works through the full 20 s.
BENCHMARK(BM_EchoCanceller_Ours)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_EchoCanceller_SpeexDSP)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace orvelle::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using orvelle::bench::g_results;
  // A benchmark filter may have run just one of the two; the comparison needs both, and count()
  // adds no empty entry as operator[] would.
  if (g_results.count("ours") && g_results.count("speexdsp")) {
    const auto& a = g_results["ours"];
    const auto& b = g_results["speexdsp"];
    // The 2048 is plain text here, while aec::kTaps sets the length given to SpeexDSP: change them
    // together.
    std::printf("echo cancellation, 2048 taps, %.0f s of speech-like audio through a 60 ms room, noise -40 dB\n",
                orvelle::bench::kSeconds);
    std::printf("  ERLE (second half): ours %.1f dB, speexdsp %.1f dB\n", a.erle_db, b.erle_db);
    std::printf("  CPU per second of audio: ours %.2f ms, speexdsp %.2f ms, ratio ours/speexdsp %.2f\n",
                1000 * a.cpu_per_audio_s, 1000 * b.cpu_per_audio_s, a.cpu_per_audio_s / b.cpu_per_audio_s);
  }
  return 0;
}
