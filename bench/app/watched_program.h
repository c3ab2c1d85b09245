// A program of a benchmark, started with settings added to the environment, its standard error
// read on a thread of its own: the lines it wrote, and how many of them hold a given mark (Qt
// Quick's line per rendered frame, for example). Ended (SIGTERM, then SIGKILL) by the destructor.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace parlivo::bench {

class WatchedProgram {
 public:
  // `count_mark`: the lines that hold it are counted (see marked()).
  WatchedProgram(std::string path, std::vector<std::string> env, std::string working_dir, std::string count_mark);
  ~WatchedProgram();
  WatchedProgram(const WatchedProgram&) = delete;
  WatchedProgram& operator=(const WatchedProgram&) = delete;

  bool start(std::string* error);
  void stop();
  pid_t pid() const { return pid_; }

  // Writes a line to its standard input.
  void tell(const std::string& line);

  // Waits until a line holding `text` was written; false on time-out or when it ended.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout) const;
  bool wrote(const std::string& text) const;
  size_t marked() const { return marked_.load(); }
  // The last lines it wrote, for a report of why it failed.
  std::string tail(size_t bytes = 600) const;

  // The CPU time of the whole process, all its threads, in seconds (user and system).
  double cpuSeconds() const;

 private:
  void read(int fd);

  std::string path_, working_dir_, mark_;
  std::vector<std::string> env_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::thread reader_;
  std::atomic<size_t> marked_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> stopping_{false};
  // With ORVELLE_BENCH_VERBOSE the counted lines are kept too.
  const bool keep_marked_ = std::getenv("ORVELLE_BENCH_VERBOSE") != nullptr;
  mutable std::mutex mu_;
  std::string seen_;  // everything written, up to a bound
};

// The CPU time of a process, all its threads, in seconds; 0 when it is gone.
double processCpuSeconds(pid_t pid);

// The CPU time of a process's main thread and of its threads whose names begin with
// `name_prefix` (Mesa's llvmpipe rasteriser threads, for example), in seconds.
struct ThreadCpu {
  double main_s = 0, named_s = 0;
};
ThreadCpu threadCpuSeconds(pid_t pid, const std::string& name_prefix);

}  // namespace parlivo::bench
