// The 16 kHz resampler next to libsamplerate's sinc converters: passband ripple, stop-band
// rejection and speed, from 48 kHz and 44.1 kHz.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <numbers>
#include <string>

#include "resample/resampler.h"

namespace orvelle::bench {
namespace {

using Convert = std::function<std::vector<float>(uint32_t rate, const std::vector<float>&)>;

// Makes a new resampler on each call, so no filter state leaks from one tone to the next, and the
// timed runs include the set-up cost.
std::vector<float> ours(uint32_t rate, const std::vector<float>& in) {
  auto r = resample::Resampler16k::create(rate);
  std::vector<float> out;
  out.reserve(in.size() * 16000 / rate + 1);
  (void)r->process(in, out);
  return out;
}

// Binds the converter type into a function with the same signature as ours(), so that both go
// through the same measurements. The output gets 64 spare frames beyond the exact ratio and is
// then cut to the count the library reports.
Convert libsamplerate(int type) {
  return [type](uint32_t rate, const std::vector<float>& in) {
    std::vector<float> out(in.size() * 16000 / rate + 64);
    SRC_DATA d{};
    d.data_in = in.data();
    d.input_frames = static_cast<long>(in.size());
    d.data_out = out.data();
    d.output_frames = static_cast<long>(out.size());
    d.src_ratio = 16000.0 / rate;
    src_simple(&d, type, 1);
    out.resize(static_cast<size_t>(d.output_frames_gen));
    return out;
  };
}

// The keys name the benchmarks, index g_speed and label the printed rows. The map sorts them, so
// "ours" is printed first.
const std::map<std::string, Convert>& converters() {
  static const std::map<std::string, Convert> c = {{"ours", ours},
                                                   {"src_sinc_best", libsamplerate(SRC_SINC_BEST_QUALITY)},
                                                   {"src_sinc_medium", libsamplerate(SRC_SINC_MEDIUM_QUALITY)},
                                                   {"src_sinc_fastest", libsamplerate(SRC_SINC_FASTEST)}};
  return c;
}

std::vector<float> tone(double f, uint32_t rate, size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * f * i / rate));
  return v;
}

// Gain in dB of a tone below 8 kHz (fitted at its frequency), or the level of whatever comes out
// for a tone above (aliases included), relative to the input.
double gain_db(const Convert& c, uint32_t rate, double f) {
  const auto y = c(rate, tone(f, rate, rate));
  // Drops 2000 output samples (125 ms) at each end, where the filter starts up and runs out of
  // input. One second in gives about 16000 out, which leaves about 12000 to measure.
  const size_t a = 2000, b = y.size() > 4000 ? y.size() - 2000 : y.size();
  double amp;
  // Projecting on sine and cosine gives the amplitude whatever the phase, so the converter's delay
  // does not matter, and energy at other frequencies largely averages out.
  if (f < 8000) {
    double s = 0, co = 0;
    for (size_t i = a; i < b; ++i) {
      s += y[i] * std::sin(2 * std::numbers::pi * f * i / 16000.0);
      co += y[i] * std::cos(2 * std::numbers::pi * f * i / 16000.0);
    }
    amp = 2 * std::sqrt(s * s + co * co) / static_cast<double>(b - a);
  } else {
    // Above 8 kHz the tone can only come back at another frequency, so all energy counts. The
    // factor 2 turns mean square into the amplitude of an equal sine: 0.125 gives 0.5, which is 0
    // dB.
    double e = 0;
    for (size_t i = a; i < b; ++i) e += static_cast<double>(y[i]) * y[i];
    amp = std::sqrt(2 * e / static_cast<double>(b - a));
  }
  // The floor keeps the logarithm finite for silent output, at about -234 dB.
  return 20 * std::log10(std::max(amp, 1e-12) / 0.5);
}

struct Quality {
  // Ripple is the spread between highest and lowest gain, so a constant gain error does not show
  // in it. Rejections are positive, larger being better.
  double ripple_db, at_7k_db, reject_8k_db, reject_9k_db;
};

// A coarser grid for the smoke run.
bool smoke() {
  const char* v = std::getenv("ORVELLE_BENCH_SMOKE");
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

Quality quality(const Convert& c, uint32_t rate) {
  // The fine grid measures 65 passband tones from 100 to 6500 Hz, the coarse one 7, ending at 6100
  // Hz.
  const double step = smoke() ? 1000 : 100;
  double lo = 1e9, hi = -1e9;
  for (double f = 100; f <= 6500; f += step) {
    const double g = gain_db(c, rate, f);
    lo = std::min(lo, g);
    hi = std::max(hi, g);
  }
  double worst8 = -1e9, worst9 = -1e9;
  // Stays below half the input rate, as a higher tone could not be represented in the input. The
  // loudest remainder is the worst case, so a highest gain of -80 dB is returned as 80.
  for (double f = 8100; f < rate / 2.0; f += 2 * step) {
    const double g = gain_db(c, rate, f);
    worst8 = std::max(worst8, g);
    if (f >= 9000) worst9 = std::max(worst9, g);
  }
  return {hi - lo, gain_db(c, rate, 7000), -worst8, -worst9};
}

// Filled by BM_Resample and read by main() after the runs, with keys such as "ours/48000". A
// repeated run overwrites the earlier value.
std::map<std::string, double> g_speed;

void BM_Resample(benchmark::State& state, const std::string& name, uint32_t rate) {
  const auto in = tone(1000, rate, rate * 10);
  const Convert& c = converters().at(name);
  // Timed here as well because main() needs the figure after the library has finished. Each
  // iteration converts 10 s, so 20 iterations in 2 s give 100x.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto out = c(rate, in);
    benchmark::DoNotOptimize(out.data());
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  g_speed[name + "/" + std::to_string(rate)] = 10.0 * static_cast<double>(state.iterations()) / took.count();
  state.counters["x_realtime"] =
      benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Has to run before RunSpecifiedBenchmarks, which only sees what is registered by then.
void register_all() {
  for (uint32_t rate : {48000u, 44100u}) {
    for (const auto& [name, c] : converters()) {
      benchmark::RegisterBenchmark(("BM_Resample/" + name + "/" + std::to_string(rate)).c_str(), BM_Resample, name,
                                   rate)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace
}  // namespace orvelle::bench

int main(int argc, char** argv) {
  using namespace orvelle::bench;
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (uint32_t rate : {48000u, 44100u}) {
    std::printf("resampling %u Hz to 16 kHz: ripple 0.1-6.5 kHz, gain at 7 kHz, worst rejection from 8.1 / 9 kHz\n",
                rate);
    for (const auto& [name, c] : converters()) {
      const Quality q = quality(c, rate);
      std::printf("  %-17s ripple %.5f dB  7 kHz %+.3f dB  rejection %.1f / %.1f dB", name.c_str(), q.ripple_db,
                  q.at_7k_db, q.reject_8k_db, q.reject_9k_db);
      const std::string key = name + "/" + std::to_string(rate);
      // A filter may have skipped either benchmark. Checking both keys first stops operator[] from
      // inserting a zero and dividing by it. A ratio above 1 means ours is faster.
      if (g_speed.count(key) && g_speed.count("ours/" + std::to_string(rate))) {
        std::printf("  speed %.0fx real time (ours / this %.1f)", g_speed[key],
                    g_speed["ours/" + std::to_string(rate)] / g_speed[key]);
      }
      std::printf("\n");
    }
  }
  return 0;
}
