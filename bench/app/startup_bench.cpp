// Start-up of parlivo next to the barest Qt Quick window program (same Qt, same display): the
// time from exec to the first frame of the root screen, and the resident memory once idle.
// Both run on a private Xvfb display (offscreen when Xvfb is missing), each launch with the
// page cache warm (a first launch of each is not measured). Goals: start ≤ 1.3 × the bare
// window; idle memory ≤ the bare window + 40 MB.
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
std::optional<Launch> launch(const std::string& program, std::chrono::milliseconds idle, std::string* error) {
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
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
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

struct Totals {
  std::vector<double> start_ms, rss_mb;
};
std::map<std::string, Totals> g_totals;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_ColdStart(benchmark::State& state, const std::string& name, const std::string& program) {
  const auto idle = smoke() ? std::chrono::milliseconds(200) : std::chrono::milliseconds(1500);
  std::string error;
  // The first launch warms the page cache and, for parlivo, creates its data folder.
  if (!launch(program, std::chrono::milliseconds(0), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  Totals& totals = g_totals[name];
  for (auto _ : state) {
    const auto l = launch(program, idle, &error);
    if (!l) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(l->first_frame_ms / 1000.0);
    totals.start_ms.push_back(l->first_frame_ms);
    totals.rss_mb.push_back(l->idle_rss_mb);
  }
  state.counters["first_frame_ms"] = median(totals.start_ms);
  state.counters["idle_rss_mb"] = median(totals.rss_mb);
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

  const int iterations = smoke() ? 1 : 7;
  benchmark::RegisterBenchmark("ColdStart/parlivo", BM_ColdStart, std::string("parlivo"), std::string(PARLIVO_PROGRAM))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations);
  benchmark::RegisterBenchmark("ColdStart/bare_quick_window", BM_ColdStart, std::string("bare"),
                               std::string(BARE_WINDOW_PROGRAM))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const Totals& ours = g_totals["parlivo"];
  const Totals& bare = g_totals["bare"];
  if (!ours.start_ms.empty() && !bare.start_ms.empty()) {
    const double s = median(ours.start_ms), b = median(bare.start_ms);
    const double m = median(ours.rss_mb), bm = median(bare.rss_mb);
    std::printf(
        "start-up to the first frame%s: parlivo %.0f ms, bare Qt Quick window %.0f ms, ratio %.2f (goal <= 1.30)\n",
        why.c_str(), s, b, b > 0 ? s / b : 0.0);
    std::printf(
        "resident memory when idle: parlivo %.1f MB, bare Qt Quick window %.1f MB, difference %+.1f MB "
        "(goal <= +40 MB)\n",
        m, bm, m - bm);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
