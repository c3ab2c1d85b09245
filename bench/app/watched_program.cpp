/*
 * Starts a program, follows its standard error through a pipe and reads its CPU time from /proc.
 * start() forks the child and gives the pipe to a thread running read(), which splits the output
 * into lines, counts the marked ones and stores text in seen_. wrote(), waitFor() and tail()
 * search that text under mu_, while the count and the two flags are atomics. stop() reaps the
 * child first and joins the reader last. Neither flag is ever reset, so an object serves one run.
 */
#include "watched_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace parlivo::bench {

namespace {

// 64 MiB. The size is tested before a line is added, so the text can pass the bound by one line;
// later lines are dropped but marked ones still count.
constexpr size_t kKeptBytes = 64 << 20;

// utime + stime of a /proc stat file, in seconds; its name (the field in parentheses) in `name`.
double statCpuSeconds(const std::string& path, std::string* name = nullptr) {
  std::ifstream stat(path);
  std::string text;
  std::getline(stat, text);
  // The fields after the command's name, which is in parentheses and may hold spaces.
  const size_t open = text.find('('), close = text.rfind(')');
  // A process or thread that is gone gives an empty text, so no parenthesis is found and its time
  // counts as 0.
  if (open == std::string::npos || close == std::string::npos) return 0;
  if (name) *name = text.substr(open + 1, close - open - 1);
  // Skips the parenthesis and the space after it: in "42 (a b) S 1" the first field read is "S",
  // field 3, hence the loop's start at 3.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // State is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // The kernel counts in clock ticks: 250 ticks at 100 per second are 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

double processCpuSeconds(pid_t pid) { return statCpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

ThreadCpu threadCpuSeconds(pid_t pid, const std::string& name_prefix) {
  ThreadCpu cpu;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  // With `ec`, a process that is already gone gives an empty range and zero times instead of an
  // exception.
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::string name;
    const double s = statCpuSeconds(task.path().string() + "/stat", &name);
    // The main thread's id equals the process id. It is tested first, so its time never lands in
    // named_s, even when its name has the prefix.
    if (task.path().filename() == std::to_string(pid))
      cpu.main_s += s;
    else if (name.starts_with(name_prefix))
      cpu.named_s += s;
  }
  return cpu;
}

WatchedProgram::WatchedProgram(std::string path, std::vector<std::string> env, std::string working_dir,
                               std::string count_mark)
    : path_(std::move(path)), working_dir_(std::move(working_dir)), mark_(std::move(count_mark)), env_(std::move(env)) {}

WatchedProgram::~WatchedProgram() { stop(); }

// True means only that the fork succeeded. A failed chdir or execve shows later, as a child that
// exits with 126 or 127 and closes its standard error.
bool WatchedProgram::start(std::string* error) {
  // The environment with `env_`'s settings in place of any of the same name.
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(env_.begin(), env_.end(), [&](const std::string& x) {
      // The names are compared with their '=', so a setting "A=1" replaces "A=0" but leaves "AB=0"
      // alone.
      return entry.substr(0, entry.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1);
    });
    if (!replaced) envp.push_back(*e);
  }
  // These pointers lead into env_'s own strings, which must stay unchanged until execve. The list
  // is built before the fork because allocating in the child of a threaded process can deadlock.
  for (std::string& e : env_) envp.push_back(e.data());
  envp.push_back(nullptr);
  int err[2], in[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile; a stray copy of the
  // write end would hold back the end-of-file. dup2 clears the flag on the child's standard
  // streams.
  if (::pipe2(err, O_CLOEXEC) != 0) return false;
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(err[0]);
    ::close(err[1]);
    return false;
  }
  pid_ = ::fork();
  // The death signal is tied to the thread that forked, not to the whole process: the thread
  // calling start() must live as long as the program should.
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(err[1], STDERR_FILENO);
    ::dup2(in[0], STDIN_FILENO);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDOUT_FILENO);
    if (!working_dir_.empty() && ::chdir(working_dir_.c_str()) != 0) ::_exit(126);
    char* argv[] = {path_.data(), nullptr};
    ::execve(path_.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(err[1]);
  ::close(in[0]);
  if (pid_ < 0) {
    ::close(err[0]);
    ::close(in[1]);
    if (error) *error = "fork failed";
    return false;
  }
  input_ = in[1];
  // The reader thread owns this descriptor from here on and closes it itself.
  reader_ = std::thread([this, fd = err[0]] { read(fd); });
  return true;
}

void WatchedProgram::read(int fd) {
  std::string line;
  char buf[8192];
  // Polled, so that a child it left behind holding the pipe does not keep the thread.
  while (!stopping_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) == 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // End-of-file or an error. A last line without a newline is neither counted nor stored.
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        line.push_back(buf[i]);
        continue;
      }
      const bool marked = !mark_.empty() && line.find(mark_) != std::string::npos;
      if (marked) marked_.fetch_add(1);
      if (!marked || keep_marked_) {
        std::lock_guard lock(mu_);
        if (seen_.size() < kKeptBytes) seen_ += line + '\n';
      }
      line.clear();
    }
  }
  ::close(fd);
  // Set after the last line is stored, so whoever sees it true can rely on seen_ being final.
  ended_ = true;
}

void WatchedProgram::tell(const std::string& line) {
  if (input_ < 0) return;
  const std::string text = line + '\n';
  [[maybe_unused]] const ssize_t n = ::write(input_, text.data(), text.size());
}

bool WatchedProgram::wrote(const std::string& text) const {
  std::lock_guard lock(mu_);
  return seen_.find(text) != std::string::npos;
}

bool WatchedProgram::waitFor(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (wrote(text)) return true;
    // Looks once more, since the last lines may have come between the search above and the flag.
    if (ended_) return wrote(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string WatchedProgram::tail(size_t bytes) const {
  std::lock_guard lock(mu_);
  return seen_.size() <= bytes ? seen_ : seen_.substr(seen_.size() - bytes);
}

double WatchedProgram::cpuSeconds() const { return pid_ > 0 ? processCpuSeconds(pid_) : 0; }

void WatchedProgram::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Up to 300 waits of 10 ms, about 3 s, for a orderly exit. The reader still runs, so a child
    // writing its last lines does not block on a full pipe.
    for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the loop has already reaped the child, this returns -1 rather than 0, and no SIGKILL goes
    // to a process id that may be in use again.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
}

}  // namespace parlivo::bench
