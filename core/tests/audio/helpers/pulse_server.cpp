/*
 * Runs PulseAudio programs as child processes and ties their lives to objects of the test. spawn()
 * does the fork and exec under both run_program(), which collects the output of a short command,
 * and Child, which owns a long-running process and reaps it. The PulseServer constructor makes a
 * private folder, starts the daemon in it, points this process's environment at it and then polls
 * until it answers. After that, pactl() carries the control commands, while the play functions
 * write raw sample files into the folder and leave pacat to play them. The destructor stops the
 * daemon before it removes the folder.
 */
#include "pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace orvelle::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The program's path, looked up in PATH.
std::string find_program(const std::string& name) {
  // A name with a slash is taken as a path and not searched for.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The bound includes dirs.size(), so an empty last entry is still tried. For "/usr/bin:/bin" (13
  // characters) start goes 0, 9, 14 and the loop ends.
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  throw std::runtime_error(name + " is not installed");
}

// Forks and execs argv with the given extra environment; standard output goes to out_fd (or is
// discarded), standard error to err_path. Everything is prepared before the fork, so the child
// only makes system calls. The child gets SIGKILL when this process dies.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, int out_fd,
            const std::string& err_path) {
  // Looked up in the parent, so a missing program is an exception here and not just an exit code
  // of the child.
  const std::string program = find_program(argv[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // The key keeps its '=', so "HOME=" replaces HOME but leaves a variable such as HOMEPAGE
    // alone.
    const std::string key = entry.substr(0, entry.find('=') + 1);
    bool overridden = false;
    for (const auto& x : extra_env) overridden = overridden || x.rfind(key, 0) == 0;
    if (!overridden) env_strings.push_back(entry);
  }
  env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
  // The pointers are taken only once env_strings is complete, as a later insertion could move the
  // strings.
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* err_file = err_path.empty() ? "/dev/null" : err_path.c_str();

  // Taken before the fork: if the parent dies before the child's prctl call, no death signal will
  // come. The child then sees another parent id and exits by itself.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(out_fd >= 0 ? out_fd : devnull, STDOUT_FILENO);
    // Opened for appending, so several pacat children can share one log file.
    const int err = ::open(err_file, O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(err >= 0 ? err : devnull, STDERR_FILENO);
    // Nothing else of the test goes along: a socket the child held open would outlive its
    // close (or reset) in the test.
    ::close_range(3, ~0U, 0);
    ::execve(program.c_str(), args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

// Stops the process held so far before taking over the other one. The source is set to -1, or its
// destructor would kill the process just handed over.
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    stop();
    pid_ = o.pid_;
    o.pid_ = -1;
    ended_ = std::move(o.ended_);
  }
  return *this;
}

std::string Child::ended() {
  int status = 0;
  // The kernel gives out an exit status only once, so the text is kept in ended_ for later calls
  // and pid_ is cleared, as the number may be reused.
  if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    ended_ = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                 : "exited with " + std::to_string(WEXITSTATUS(status));
  }
  return ended_;
}

// Asks with SIGTERM, polls for up to 2 s (100 times 20 ms), then kills and reaps. The guard on
// pid_ matters: kill() with -1 would signal every process this user may signal.
void Child::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// True means the process is gone, whatever its exit status, and also when there was none. After a
// time-out it still runs and is still owned.
bool Child::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return true;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string run_program(const std::vector<std::string>& argv, const std::string& err_path) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of other programs. The child's standard output works
  // all the same, because dup2 makes a copy without that flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // spawn() appends, so an old file would put an earlier command's messages into this one's error.
  if (!err_path.empty()) std::filesystem::remove(err_path);
  // The parent's write end is closed right after the spawn; while it stayed open, the read loop
  // would never see end of file.
  const pid_t pid = spawn(argv, {}, fds[1], err_path);
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  // Waits only after reading to the end: a child with more output than the pipe holds would block
  // in its write and never exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal fails as well, and so does 127, which the child returns when the exec didn't
  // work.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    std::string said;
    if (!err_path.empty()) {
      std::ifstream err(err_path);
      said.assign(std::istreambuf_iterator<char>(err), {});
      while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back()))) said.pop_back();
    }
    throw std::runtime_error("command failed: " + cmd + (said.empty() ? "" : "(" + said + ")"));
  }
  return out;
}

PulseServer::PulseServer(std::vector<NullSink> sinks) : sinks_(std::move(sinks)) {
  // An array and not a literal pointer, because mkdtemp writes the final name over the X's.
  char tmpl[] = "/tmp/orvelle-pulse-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  const std::string d = dir_.string();
  {
    std::ofstream conf(dir_ / "client.conf");
    conf << "autospawn = no\n";
    // Audio goes over the socket, not through shared memory: the daemon of Debian 12 can abort
    // on a client's memfd block it does not know (a known PulseAudio fault, issue 824).
    conf << "enable-shm = no\nenable-memfd = no\n";
  }
  // No real-time threads: the kernel kills a real-time thread that runs 200 ms without
  // sleeping, which a loaded test machine can bring about.
  std::vector<std::string> argv = {"pulseaudio",
                                   "--daemonize=no",
                                   "--realtime=false",
                                   "--high-priority=false",
                                   "--no-cpu-limit=true",
                                   "--exit-idle-time=-1",
                                   "--disable-shm=true",
                                   "-n",
                                   "--disallow-exit",
                                   "--use-pid-file=no",
                                   "--system=false",
                                   "--log-target=stderr",
                                   "--load=module-native-protocol-unix auth-anonymous=1 socket=" + d + "/native"};
  for (const auto& s : sinks_) {
    // Module arguments are separated by spaces, so no value may contain one. unload_sink() relies
    // on the space after the sink's name.
    argv.push_back("--load=module-null-sink sink_name=" + s.name +
                   " sink_properties=device.description=" + s.description + " rate=" + std::to_string(s.rate) +
                   " channels=" + std::to_string(s.channels) + " format=" + s.format);
  }
  daemon_ = Child(spawn(argv, {"HOME=" + d, "XDG_RUNTIME_DIR=" + d, "PULSE_RUNTIME_PATH=" + d, "PULSE_STATE_PATH=" + d},
                        -1, d + "/daemon.log"));
  ::setenv("PULSE_SERVER", server().c_str(), 1);
  ::setenv("PULSE_CLIENTCONFIG", (dir_ / "client.conf").c_str(), 1);
  ::setenv("PULSE_COOKIE", (dir_ / "cookie").c_str(), 1);
  // The variables are set before this first probe, since spawn() passes on the environment as it
  // is at that moment.
  const bool up = eventually(
      [&] {
        if (!fs::exists(dir_ / "native")) return false;
        try {
          // "info" is not retried inside pactl(), so a failure returns quickly and eventually()
          // does the repeating.
          pactl({"info"});
          return true;
        } catch (const std::exception&) {
          return false;
        }
      },
      20s);
  // A throw here skips ~PulseServer, but the daemon_ member is still destroyed and stops the
  // process. The folder stays, so the log named in the message can be read.
  if (!up) throw std::runtime_error("the PulseAudio daemon did not come up; see " + d + "/daemon.log");
}

PulseServer::~PulseServer() {
  daemon_.stop();
  // With an error code remove_all reports a failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string PulseServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"pactl", "--server=" + server()};
  argv.insert(argv.end(), args.begin(), args.end());
  // On a busy machine pactl sometimes fails to reach the daemon, for a second or more; a query
  // is asked again for up to 10 s (a command that changes something is not, as it may have
  // been carried out).
  const bool query = !args.empty() && args[0] == "list";
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    try {
      return run_program(argv, (dir_ / "pactl.err").string());
    } catch (const std::runtime_error& e) {
      // Once the daemon has ended, asking again is pointless, so even a query fails at once, with
      // the last 2000 bytes of the log.
      const std::string how = daemon_.ended();
      if (!how.empty()) {
        std::ifstream log(dir_ / "daemon.log");
        std::string said(std::istreambuf_iterator<char>(log), {});
        if (said.size() > 2000) said.erase(0, said.size() - 2000);
        throw std::runtime_error(std::string(e.what()) + "; the PulseAudio daemon " + how + ", its log ends:\n" + said);
      }
      if (!query || std::chrono::steady_clock::now() >= give_up) throw;
      std::this_thread::sleep_for(250ms);
    }
  }
}

void PulseServer::unload_sink(const std::string& name) const {
  const std::string modules = pactl({"list", "short", "modules"});
  size_t pos = 0;
  while (pos < modules.size()) {
    const size_t end = std::min(modules.find('\n', pos), modules.size());
    const std::string line = modules.substr(pos, end - pos);
    // The space after the name keeps "spk" from matching "spk2". A line starts with the module's
    // index and a tab, so "7\tmodule-null-sink\t..." gives "7".
    if (line.find("sink_name=" + name + " ") != std::string::npos) {
      pactl({"unload-module", line.substr(0, line.find('\t'))});
      return;
    }
    pos = end + 1;
  }
  throw std::runtime_error("no module for sink " + name);
}

// The reference points into sinks_, which doesn't change after construction. An unloaded sink is
// still found here.
const NullSink& PulseServer::sink(const std::string& name) const {
  for (const auto& s : sinks_) {
    if (s.name == name) return s;
  }
  throw std::runtime_error("no sink " + name);
}

Child PulseServer::play_tone(const std::string& sink_name, double freq_hz, double amp, double seconds) const {
  const NullSink& s = sink(sink_name);
  static int serial = 0;
  // Each call gets a new file, because pacat may still be reading an earlier one. The files go
  // with the folder.
  const fs::path file = dir_ / ("tone" + std::to_string(serial++) + ".raw");
  {
    // The inner scope closes the file, and so flushes it, before pacat opens it.
    std::ofstream out(file, std::ios::binary);
    // Half a second at 48000 Hz is 24000 frames; in stereo, with 4 bytes a sample, that is 192000
    // bytes.
    const auto frames = static_cast<size_t>(seconds * s.rate);
    for (size_t i = 0; i < frames; ++i) {
      const auto v = static_cast<float>(amp * std::sin(2.0 * M_PI * freq_hz * static_cast<double>(i) / s.rate));
      for (unsigned c = 0; c < s.channels; ++c) out.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
  }
  return Child(
      spawn({"pacat", "--server=" + server(), "--playback", "--device=" + sink_name, "--raw", "--format=float32le",
             "--rate=" + std::to_string(s.rate), "--channels=" + std::to_string(s.channels), file.string()},
            {}, -1, (dir_ / "pacat.log").string()));
}

Child PulseServer::play_samples(const std::string& sink_name, const std::vector<float>& samples,
                                unsigned rate) const {
  // Called only for its exception on an unknown name. The samples keep their own rate and single
  // channel, and PulseAudio converts them to the sink's format.
  sink(sink_name);  // must be one of ours
  static int serial = 0;
  const fs::path file = dir_ / ("samples" + std::to_string(serial++) + ".raw");
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  return Child(spawn({"pacat", "--server=" + server(), "--playback", "--device=" + sink_name, "--raw",
                      "--format=float32le", "--rate=" + std::to_string(rate), "--channels=1",
                      "--latency-msec=250", file.string()},
                     {}, -1, (dir_ / "pacat.log").string()));
}

}  // namespace orvelle::test
