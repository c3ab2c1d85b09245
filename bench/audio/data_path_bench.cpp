// The capture data path of both channels at 48 kHz stereo in 20 ms buffers: conversion, down-mix,
// 16 kHz resampling, echo cancellation and the bleed check of the microphone, PCM16 chunks and
// levels. CPU time per second of audio, as a multiple of real time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "audio/data_path.h"
#include "signals.h"

namespace orvelle::bench {
namespace {

constexpr uint32_t kRate = 48000;
// This is kRate / 50. The loop in run() counts 50 buffers as one second of audio, so both
// constants and that count have to change together.
constexpr size_t kFrames = 960;  // 20 ms
constexpr size_t kSeconds = 10;

struct Input {
  std::vector<float> system;  // interleaved stereo
  std::vector<float> mic;
};

// Built once on the first call and shared by both benchmarks. run() calls it before its timed
// loop, so the slow convolution stays out of the measured time.
const Input& input() {
  static const Input in = [] {
    const size_t n = kRate * kSeconds;
    const auto far = speech_like(n, kRate, 11);
    const auto near = speech_like(n, kRate, 12);
    const auto echo = convolve(far, room_response(kRate, 60, 13));
    Input x;
    x.system.resize(2 * n);
    x.mic.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
      x.system[2 * i] = far[i];
      x.system[2 * i + 1] = 0.9f * far[i];
      // The microphone gets the system signal through a 60 ms room plus a second voice at half
      // level, so there is an echo to remove while someone is talking over it.
      x.mic[2 * i] = x.mic[2 * i + 1] = echo[i] + 0.5f * near[i];
    }
    return x;
  }();
  return in;
}

// Carries the result with echo cancellation on to main(). The library may call run() several times
// with growing iteration counts, and the last call wins. It stays 0 if a filter leaves that
// benchmark out.
double g_realtime = 0;

void run(benchmark::State& state, bool aec) {
  const Input& in = input();
  audio::DataPathDeps deps;
  deps.outputs = {[](SpeakerTag, std::vector<uint8_t> b, uint64_t) { benchmark::DoNotOptimize(b.data()); },
                  [](SpeakerTag, std::span<const float> s, uint64_t) { benchmark::DoNotOptimize(s.data()); }};
  // Both capture states are created from this one deps object, so they are given the same rings.
  deps.rings = std::make_shared<aec::Rings>();
  deps.aec_enabled = aec;
  struct NullSink : audio::LevelSink {
    void add(const audio::AudioLevel& l) override { benchmark::DoNotOptimize(l.level); }
  };
  auto sink = std::make_shared<NullSink>();
  const audio::StreamConfig cfg{2, kRate, audio::SampleFormat::F32};
  auto sys = audio::CaptureState::create(SpeakerTag::Others, cfg, sink, deps);
  auto mic = audio::CaptureState::create(SpeakerTag::SelfSpeaker, cfg, sink, deps);
  if (!sys || !mic) {
    state.SkipWithError("cannot build the capture states");
    return;
  }
  const size_t buffers = in.system.size() / (2 * kFrames);
  size_t k = 0;
  int64_t t = 1'000'000'000;
  double cpu = 0, audio_s = 0;
  for (auto _ : state) {
    const double c0 = thread_cpu_seconds();
    for (size_t b = 0; b < 50; ++b, ++k) {  // one second
      // The input holds 960000 / 1920 = 500 buffers, so k = 500 starts again at offset 0. The time
      // t keeps rising by 20 ms across that wrap.
      const size_t at = (k % buffers) * 2 * kFrames;
      audio::InputBuffer sb, mb;
      sb.samples = std::span<const float>(in.system).subspan(at, 2 * kFrames);
      mb.samples = std::span<const float>(in.mic).subspan(at, 2 * kFrames);
      sb.capture_ns = mb.capture_ns = t;
      (*sys)->on_buffer(sb);
      (*mic)->on_buffer(mb);
      t += 20'000'000;
    }
    cpu += thread_cpu_seconds() - c0;
    audio_s += 1.0;
  }
  // Only CPU time of this thread is counted: 5 ms of it per second of audio would give 200x.
  const double rt = audio_s / cpu;
  if (aec) g_realtime = rt;
  state.counters["x_realtime"] = rt;
  state.counters["cpu_ms_per_audio_s"] = 1000.0 * cpu / audio_s;
}

void BM_DataPath_BothChannels_48kStereo(benchmark::State& s) { run(s, true); }
void BM_DataPath_BothChannels_48kStereo_AecOff(benchmark::State& s) { run(s, false); }
BENCHMARK(BM_DataPath_BothChannels_48kStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataPath_BothChannels_48kStereo_AecOff)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvelle::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf(
      "data path, both channels, 48 kHz stereo, echo cancellation on: %.0fx real time on one core (target 50x)\n",
      orvelle::bench::g_realtime);
  return 0;
}
