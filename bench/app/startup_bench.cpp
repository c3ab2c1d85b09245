// Start-up of parlivo next to two reference programs (same Qt, same display): the barest Qt
// Quick window, and that window with Qt Quick Controls (Basic style) loaded and one line of
// Chinese text drawn, which every Chinese Qt Quick program pays. Measured: the time from exec
// to the first frame of the root screen, and the resident memory once idle. parlivo runs twice
// per round: as it usually starts (the guide finished), and on a first start with the guide
// shown. All run on a private Xvfb display (offscreen when Xvfb is missing), in turns so that
// a changing load on the machine reaches each alike, each with the page cache warm (a first
// launch of each is not measured). Goals, against the Controls reference: start ≤ 1.3 × its
// time; idle memory ≤ its memory + 30 MB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool smoke() { return std::getenv("ORVELLE_BENCH_SMOKE") != nullptr; }

struct Launch {
  double first_frame_ms = 0;  // exec to the "first frame" line
  double idle_rss_mb = 0;
};

long rssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// Starts the program, waits for its first-frame line on standard error, lets it idle, reads
// its resident memory and ends it.
std::optional<Launch> launch(const std::string& program, const std::vector<std::string>& env,
                             std::chrono::milliseconds idle, std::string* error) {
  // The environment with `env`'s settings in place of any of the same name.
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& x) {
      return entry.substr(0, entry.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1);
    });
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(fds[1], STDERR_FILENO);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string seen;
  std::optional<Launch> result;
  const auto deadline = start + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    if (seen.find("first frame after") != std::string::npos &&
        seen.find('\n', seen.find("first frame")) != std::string::npos) {
      result = Launch{std::chrono::duration<double, std::milli>(Clock::now() - start).count(), 0};
      break;
    }
  }
  if (result) {
    // Drain what it still writes while idling, so that it never blocks on a full pipe.
    const auto idleEnd = Clock::now() + idle;
    while (Clock::now() < idleEnd) {
      pollfd p{fds[0], POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idleEnd - Clock::now()).count();
      if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) > 0) {
        char buf[4096];
        if (::read(fds[0], buf, sizeof buf) <= 0) break;
      }
    }
    result->idle_rss_mb = static_cast<double>(rssKb(pid)) / 1024.0;
  } else if (error) {
    *error = program + " showed no first frame; it wrote: " + seen.substr(0, 400);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(fds[0]);
  return result;
}

struct Program {
  std::string name, path;
  std::vector<std::string> env;  // added to the environment
};

struct Totals {
  std::vector<double> start_ms, rss_mb;
};
std::map<std::string, Totals> g_totals;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each iteration starts every program once, in turn; the iteration's time is parlivo's.
void BM_ColdStart(benchmark::State& state, const std::vector<Program>& programs) {
  const auto idle = smoke() ? std::chrono::milliseconds(200) : std::chrono::milliseconds(1500);
  std::string error;
  // The first launch warms the page cache and, for parlivo, creates its data folder.
  for (const Program& p : programs) {
    if (!launch(p.path, p.env, std::chrono::milliseconds(0), &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  for (auto _ : state) {
    for (const Program& p : programs) {
      const auto l = launch(p.path, p.env, idle, &error);
      if (!l) {
        state.SkipWithError(error.c_str());
        return;
      }
      if (&p == &programs.front()) state.SetIterationTime(l->first_frame_ms / 1000.0);
      g_totals[p.name].start_ms.push_back(l->first_frame_ms);
      g_totals[p.name].rss_mb.push_back(l->idle_rss_mb);
    }
  }
  for (const Program& p : programs) {
    state.counters[p.name + "_ms"] = median(g_totals[p.name].start_ms);
    state.counters[p.name + "_mb"] = median(g_totals[p.name].rss_mb);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A display of its own, and a home of its own for parlivo's preferences, data and socket.
  parlivo::host::testing::XvfbServer xvfb;
  std::string why;
  QString error;
  if (xvfb.start(&error)) {
    ::setenv("DISPLAY", xvfb.display().toLocal8Bit().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    why = " (offscreen: " + error.toStdString() + ")";
  }
  ::unsetenv("WAYLAND_DISPLAY");
  std::string home = (fs::temp_directory_path() / "parlivo-startup-XXXXXX").string();
  if (!::mkdtemp(home.data())) return 1;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + home + "/no-pulse").c_str(), 1);
  ::unsetenv("ORVELLE_DB");

  // The usual start: preferences that say the guide was finished. The first start: none.
  const std::string usual = home + "/usual";
  fs::create_directories(usual + "/Parlivo");
  std::ofstream(usual + "/Parlivo/preferences.json") << "{\"ov-onboarded\": true}\n";
  const std::vector<Program> programs{
      {"parlivo", PARLIVO_PROGRAM, {"XDG_CONFIG_HOME=" + usual}},
      {"first_start", PARLIVO_PROGRAM, {}},
      {"bare", BARE_WINDOW_PROGRAM, {}},
      {"controls", CONTROLS_WINDOW_PROGRAM, {}},
  };
  benchmark::RegisterBenchmark("ColdStart", BM_ColdStart, programs)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(smoke() ? 1 : 7);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const Totals& bare = g_totals["bare"];
  const Totals& controls = g_totals["controls"];
  if (!bare.start_ms.empty() && !controls.start_ms.empty()) {
    const double b = median(bare.start_ms), c = median(controls.start_ms);
    const double bm = median(bare.rss_mb), cm = median(controls.rss_mb);
    std::printf(
        "references%s: bare Qt Quick window %.0f ms, %.1f MB; Controls and Chinese text window %.0f ms, %.1f MB\n",
        why.c_str(), b, bm, c, cm);
    for (const auto& [name, label] : {std::pair{"parlivo", "parlivo"}, {"first_start", "parlivo, first start"}}) {
      const Totals& t = g_totals[name];
      if (t.start_ms.empty()) continue;
      const double s = median(t.start_ms), m = median(t.rss_mb);
      std::printf(
          "%s: first frame %.0f ms, ratio %.2f to the bare window, %.2f to the Controls one (goal <= 1.30); "
          "idle %.1f MB, %+.1f MB over the bare window, %+.1f MB over the Controls one (goal <= +30 MB)\n",
          label, s, b > 0 ? s / b : 0.0, c > 0 ? s / c : 0.0, m, m - bm, m - cm);
    }
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
