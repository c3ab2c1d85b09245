// The CPU that streaming captions costs: parlivo recording a tone from a private PulseAudio
// server's null sink and streaming it to a loopback Qwen recognition service that sends one
// speaker at a real service's pace (the growing partial every 0.3 s, the final every 3 s), next to
// a reference Qt Quick Controls window of the same size and translucency given the same text
// updates at the same moments (a ListView of wrapped Chinese lines whose last line grows, kept at
// its end). Both run at once, each on a private Xvfb display of its own (so that the X server's
// share is known too), with software OpenGL where the machine has no graphics device. Measured
// over the same seconds: each process's CPU time (all threads; apart, its GUI thread and Mesa's
// rasteriser threads), its frames per second (Qt Quick's line per rendered frame); before the
// recording starts, both idle. Goals: CPU while streaming at most 2 x the reference's; idle at
// most 1 % of a core.
//
// ORVELLE_BENCH_SCREENSHOTS=<folder>: pictures of both windows with a partial on screen;
// ORVELLE_BENCH_VERBOSE=<folder>: what both programs wrote, frame lines included;
// ORVELLE_BENCH_PARLIVO=<program>: another build's parlivo, to compare builds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "helpers/pulse_server.h"
#include "qwen/mock/qwen_mock.h"
#include "watched_program.h"
#include "window/render_loop.h"
#include "xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using parlivo::bench::processCpuSeconds;
using parlivo::bench::WatchedProgram;

bool smoke() { return std::getenv("ORVELLE_BENCH_SMOKE") != nullptr; }

constexpr const char* kApiKey = "bench-key";
// Qt Quick's line for every frame its render loop draws.
constexpr const char* kFrameMark = "frame rendered";
constexpr const char* kFrameLogRules = "QT_LOGGING_RULES=qt.scenegraph.time.renderloop.debug=true";

// One speaker's sentences, sent in turn.
const std::vector<std::u32string> kSentences = {
    U"大家好，今天我们先把这个季度的目标对齐一下，然后再讨论预算。",
    U"市场那边的数据下周一才能出来，所以这部分先放一放，我们看下一项。",
    U"测试环境已经准备好了，可以开始联调，有问题随时在群里说。",
    U"客户反馈整体不错，但是还有几个问题需要我们尽快跟进处理。",
};
constexpr auto kEventEvery = 300ms;
constexpr int kEventsPerSentence = 10;  // nine growing partials, then the final: one every 3 s

std::string utf8(const std::u32string& s) { return QString::fromStdU32String(s).toStdString(); }

// The caption events: event `n` is the growing partial of its sentence, or its final.
struct Caption {
  std::string text;
  bool final = false;
};
Caption captionAt(size_t n) {
  const std::u32string& sentence = kSentences[(n / kEventsPerSentence) % kSentences.size()];
  const size_t step = n % kEventsPerSentence;
  const size_t shown = (sentence.size() * (step + 1) + kEventsPerSentence - 1) / kEventsPerSentence;
  return {utf8(sentence.substr(0, shown)), step + 1 == kEventsPerSentence};
}

// Sends the caption events on a thread of its own, at the service's pace, to the latest open
// Qwen connection and to the reference window, the same event to both at once.
class CaptionPacer {
 public:
  CaptionPacer(orvelle::test::qwen::QwenMock& qwen, WatchedProgram& reference) : qwen_(qwen), reference_(reference) {}
  ~CaptionPacer() { stop(); }
  void start() {
    thread_ = std::jthread([this](std::stop_token stop) {
      auto next = Clock::now();
      for (size_t n = 0; !stop.stop_requested(); ++n) {
        next += kEventEvery;
        std::this_thread::sleep_until(next);
        const Caption c = captionAt(n);
        if (const auto conn = openConnection()) qwen_.send_result(*conn, c.text, c.final);
        reference_.tell((c.final ? "F " : "P ") + c.text);
        sent_ = n + 1;
      }
    });
  }
  // Waits until the latest caption is a partial half way through its sentence.
  void waitForAPartial() const {
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline && (sent_.load() == 0 || (sent_.load() - 1) % kEventsPerSentence != 4))
      std::this_thread::sleep_for(10ms);
  }
  void stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

 private:
  std::optional<size_t> openConnection() const {
    const auto records = qwen_.server().records();
    for (size_t i = records.size(); i-- > 0;)
      if (!records[i].ended && !qwen_.task_id(i).empty()) return i;
    return std::nullopt;
  }

  orvelle::test::qwen::QwenMock& qwen_;
  WatchedProgram& reference_;
  std::atomic<size_t> sent_{0};
  std::jthread thread_;
};

// Mesa's rasteriser threads.
constexpr const char* kRasteriserThreads = "llvmpipe";

// The counters of one program at a moment.
struct Reading {
  Clock::time_point at;
  double cpu_s = 0, x_cpu_s = 0;
  parlivo::bench::ThreadCpu threads;
  size_t frames = 0;
};
// Shares of one core over a span: the whole process, its GUI thread, the rasteriser's threads,
// and its X server.
struct Span {
  double cpu_pct = 0, gui_pct = 0, raster_pct = 0, x_cpu_pct = 0, fps = 0;
  double rest_pct() const { return cpu_pct - gui_pct - raster_pct; }
};
Reading read(const WatchedProgram& p, pid_t xserver) {
  return {Clock::now(), p.cpuSeconds(), processCpuSeconds(xserver),
          parlivo::bench::threadCpuSeconds(p.pid(), kRasteriserThreads), p.marked()};
}
Span between(const Reading& a, const Reading& b) {
  const double s = std::chrono::duration<double>(b.at - a.at).count();
  if (s <= 0) return {};
  return {100 * (b.cpu_s - a.cpu_s) / s, 100 * (b.threads.main_s - a.threads.main_s) / s,
          100 * (b.threads.named_s - a.threads.named_s) / s, 100 * (b.x_cpu_s - a.x_cpu_s) / s,
          double(b.frames - a.frames) / s};
}

struct Figures {
  Span idle_ours, idle_ref;
  std::vector<std::pair<Span, Span>> rounds;  // streaming: ours, the reference
  Span ours, ref;                             // over all rounds
  std::string error;
};
Figures g_figures;

struct Setup {
  std::string home, usual_config;
};

std::string displayEnv(const parlivo::host::testing::XvfbServer& x) {
  return "DISPLAY=" + x.display().toStdString();
}

// A picture of the program's window, into the folder ORVELLE_BENCH_SCREENSHOTS names.
void screenshot(const WatchedProgram& p, const parlivo::host::testing::XvfbServer& x, const std::string& name) {
  const char* dir = std::getenv("ORVELLE_BENCH_SCREENSHOTS");
  if (!dir || !*dir) return;
  const std::string display = x.display().toStdString();
  const std::string command = "DISPLAY=" + display + " maim -i \"$(DISPLAY=" + display +
                              " xdotool search --onlyvisible --pid " + std::to_string(p.pid()) + " | tail -n 1)\" '" +
                              std::string(dir) + "/" + name + ".png'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "no screenshot of %s\n", name.c_str());
}

void BM_CaptionsStreaming(benchmark::State& state, const Setup& setup) {
  const auto warm = smoke() ? 600ms : 3s;
  const auto round = smoke() ? 600ms : 10s;
  const int rounds = smoke() ? 1 : 3;
  const auto idle = smoke() ? 1000ms : 2500ms;
  Figures& f = g_figures;
  auto fail = [&](const std::string& why) {
    f.error = why;
    state.SkipWithError(f.error.c_str());
  };

  parlivo::host::testing::XvfbServer oursX, refX;
  QString error;
  if (!oursX.start(&error) || !refX.start(&error)) return fail("no Xvfb: " + error.toStdString());
  orvelle::test::qwen::QwenMock qwen{std::string(kApiKey)};
  // The sound server: the far side's voice (a tone) plays into the computer's output, whose
  // monitor parlivo records; the microphone stays silent.
  std::optional<orvelle::test::PulseServer> pulse;
  try {
    pulse.emplace(std::vector<orvelle::test::NullSink>{{"meeting", "Meeting", 16000, 1, "float32le"},
                                                       {"mic", "Mic", 16000, 1, "float32le"}});
    pulse->pactl({"set-default-sink", "meeting"});
    pulse->pactl({"set-default-source", "mic.monitor"});
  } catch (const std::exception& e) {
    return fail(std::string("no PulseAudio: ") + e.what());
  }
  // The automatic run starts the recording 5 s after start-up and lasts past the rounds.
  const auto runFor = std::chrono::duration_cast<std::chrono::seconds>(warm + round * rounds) + 5s;
  orvelle::test::Child voice = pulse->play_tone("meeting", 220, 0.2, std::chrono::duration<double>(runFor + 10s).count());
  const char* other = std::getenv("ORVELLE_BENCH_PARLIVO");
  WatchedProgram ours(other && *other ? other : PARLIVO_PROGRAM,
                      {displayEnv(oursX), "XDG_CONFIG_HOME=" + setup.usual_config, kFrameLogRules,
                       std::string("DASHSCOPE_API_KEY=") + kApiKey, "DASHSCOPE_WS_URL=" + qwen.url(),
                       "ORVELLE_AUTO_TEST=" + std::to_string(runFor.count())},
                      setup.home, kFrameMark);
  WatchedProgram ref(CAPTION_REFERENCE_PROGRAM, {displayEnv(refX), kFrameLogRules}, setup.home, kFrameMark);
  std::string why;
  if (!ours.start(&why) || !ref.start(&why)) return fail(why);
  if (!ours.waitFor("first frame after", 30s)) return fail("parlivo showed no first frame: " + ours.tail());
  if (!ref.waitFor("[reference] first frame", 30s)) return fail("the reference showed no first frame: " + ref.tail());
  // The pointer away from both windows, as while one reads the captions.
  for (const auto* x : {&oursX, &refX})
    if (std::system(("DISPLAY=" + x->display().toStdString() + " xdotool mousemove 1279 1023").c_str()) != 0)
      std::fprintf(stderr, "the pointer stays where it is\n");

  // Idle: the panel shown, nothing streaming (the recording starts 5 s after start-up).
  std::this_thread::sleep_for(smoke() ? 500ms : 1500ms);
  Reading o0 = read(ours, oursX.pid()), r0 = read(ref, refX.pid());
  std::this_thread::sleep_for(idle);
  f.idle_ours = between(o0, read(ours, oursX.pid()));
  f.idle_ref = between(r0, read(ref, refX.pid()));

  if (!ours.waitFor("[auto] start", 15s)) return fail("parlivo did not start recording: " + ours.tail());
  if (!qwen.server().wait_for([&] { return qwen.server().connection_count() > 0 && !qwen.task_id(0).empty(); }, 15s))
    return fail("parlivo did not open a recognition task: " + ours.tail());
  CaptionPacer pacer(qwen, ref);
  pacer.start();
  std::this_thread::sleep_for(warm);
  for (auto _ : state) {
    const Reading oStart = read(ours, oursX.pid()), rStart = read(ref, refX.pid());
    Reading oAt = oStart, rAt = rStart;
    for (int i = 0; i < rounds; ++i) {
      std::this_thread::sleep_for(round);
      const Reading o = read(ours, oursX.pid()), r = read(ref, refX.pid());
      f.rounds.push_back({between(oAt, o), between(rAt, r)});
      oAt = o;
      rAt = r;
    }
    f.ours = between(oStart, oAt);
    f.ref = between(rStart, rAt);
    state.SetIterationTime(std::chrono::duration<double>(oAt.at - oStart.at).count());
  }
  // A partial on screen, with its caret.
  if (std::getenv("ORVELLE_BENCH_SCREENSHOTS")) {
    pacer.waitForAPartial();
    std::this_thread::sleep_for(150ms);
    screenshot(ours, oursX, "caption_cpu_parlivo");
    screenshot(ref, refX, "caption_cpu_reference");
  }
  pacer.stop();
  if (const char* dir = std::getenv("ORVELLE_BENCH_VERBOSE")) {
    std::ofstream(std::string(dir) + "/parlivo.log") << ours.tail(std::string::npos);
    std::ofstream(std::string(dir) + "/reference.log") << ref.tail(std::string::npos);
  }
  if (!qwen.problems().empty()) std::fprintf(stderr, "the Qwen service saw: %s\n", qwen.problems().front().c_str());
  state.counters["parlivo_cpu_pct"] = f.ours.cpu_pct;
  state.counters["reference_cpu_pct"] = f.ref.cpu_pct;
  state.counters["ratio"] = f.ref.cpu_pct > 0 ? f.ours.cpu_pct / f.ref.cpu_pct : 0;
  state.counters["parlivo_fps"] = f.ours.fps;
  state.counters["reference_fps"] = f.ref.fps;
  state.counters["idle_cpu_pct"] = f.idle_ours.cpu_pct;
}

void report() {
  const Figures& f = g_figures;
  if (!f.error.empty() || f.rounds.empty()) return;
  std::printf("caption CPU, %s, one speaker (a partial every 0.3 s, a final every 3 s):\n",
              parlivo::host::hasRenderNode() ? "with a graphics device" : "software OpenGL (no graphics device)");
  for (size_t i = 0; i < f.rounds.size(); ++i) {
    const auto& [o, r] = f.rounds[i];
    std::printf("  round %zu: parlivo %.1f %% of a core at %.1f frames/s, reference %.1f %% at %.1f frames/s, ratio %.2f\n",
                i + 1, o.cpu_pct, o.fps, r.cpu_pct, r.fps, r.cpu_pct > 0 ? o.cpu_pct / r.cpu_pct : 0.0);
  }
  std::printf(
      "streaming: parlivo %.1f %% of a core, %.1f frames/s; reference %.1f %%, %.1f frames/s; ratio %.2f (goal <= "
      "2.00)\n",
      f.ours.cpu_pct, f.ours.fps, f.ref.cpu_pct, f.ref.fps, f.ref.cpu_pct > 0 ? f.ours.cpu_pct / f.ref.cpu_pct : 0.0);
  for (const auto& [name, s] : {std::pair{"parlivo", f.ours}, {"reference", f.ref}})
    std::printf("  %s: GUI thread %.1f %%, rasteriser threads %.1f %%, other threads %.1f %%; its X server %.1f %%\n",
                name, s.gui_pct, s.raster_pct, s.rest_pct(), s.x_cpu_pct);
  // parlivo's other threads record, recognise and diarise the audio, which the reference has none of.
  const double oursDrawing = f.ours.gui_pct + f.ours.raster_pct, refDrawing = f.ref.gui_pct + f.ref.raster_pct;
  std::printf("  drawing (GUI and rasteriser threads): parlivo %.1f %%, reference %.1f %%, ratio %.2f\n", oursDrawing,
              refDrawing, refDrawing > 0 ? oursDrawing / refDrawing : 0.0);
  std::printf("idle: parlivo %.2f %% of a core, %.1f frames/s; reference %.2f %%, %.1f frames/s (goal <= 1 %%)\n",
              f.idle_ours.cpu_pct, f.idle_ours.fps, f.idle_ref.cpu_pct, f.idle_ref.fps);
}

}  // namespace

int main(int argc, char** argv) {
  // A home of its own for parlivo's preferences, data and socket.
  Setup setup;
  setup.home = (fs::temp_directory_path() / "parlivo-captions-XXXXXX").string();
  if (!::mkdtemp(setup.home.data())) return 1;
  ::setenv("HOME", setup.home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (setup.home + "/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (setup.home + "/.local/share").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", setup.home.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("ORVELLE_DIAR_OFFLINE", "0", 1);
  ::setenv("ORVELLE_MODEL_BASE_URL", "http://127.0.0.1:9", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("ORVELLE_DB");
  ::unsetenv("ORVELLE_ASR_CONFIG");
  ::unsetenv("ORVELLE_CONFIG_URL");
  // Preferences that say the guide was finished.
  setup.usual_config = setup.home + "/usual";
  fs::create_directories(setup.usual_config + "/Parlivo");
  std::ofstream(setup.usual_config + "/Parlivo/preferences.json") << "{\"ov-onboarded\": true}\n";

  benchmark::RegisterBenchmark("CaptionsStreaming", BM_CaptionsStreaming, setup)
      ->UseManualTime()
      ->Unit(benchmark::kSecond)
      ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report();
  std::error_code ec;
  fs::remove_all(setup.home, ec);
  return 0;
}
