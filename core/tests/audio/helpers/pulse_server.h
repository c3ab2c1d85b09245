// A private PulseAudio daemon for one test: started in a temporary folder with null sinks and the
// native protocol on a unix socket, stopped (and its folder removed) by the destructor. The daemon
// also dies with the test process. The constructor points PULSE_SERVER at it, so the core's
// PulseAudio backend and pactl / pacat of this process talk to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "wait.h"

namespace orvelle::test {

struct NullSink {
  std::string name;         // sink_name
  std::string description;  // device.description (no spaces)
  unsigned rate = 48000;
  unsigned channels = 2;
  std::string format = "float32le";
};

// A running child process (pacat), stopped by the destructor.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  Child& operator=(Child&& o) noexcept;
  ~Child() { stop(); }
  void stop();
  // Waits for it to end by itself; false on time-out.
  bool wait(std::chrono::milliseconds timeout);
  // Empty while it runs; once it has ended, how ("exited with 1", "killed by signal 9").
  std::string ended();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string ended_;
};

class PulseServer {
 public:
  explicit PulseServer(std::vector<NullSink> sinks);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::string server() const { return "unix:" + (dir_ / "native").string(); }

  // Runs pactl with the arguments; returns its standard output, or throws on failure.
  std::string pactl(const std::vector<std::string>& args) const;

  // Unloads the null sink, as when a device is unplugged.
  void unload_sink(const std::string& name) const;

  // Plays a sine (amplitude `amp`, same on every channel) of `seconds` into the sink through
  // pacat, as float32 at the sink's rate; the returned child plays in real time.
  Child play_tone(const std::string& sink, double freq_hz, double amp, double seconds) const;

  // Plays mono float samples at `rate` into the sink through pacat, in real time.
  Child play_samples(const std::string& sink, const std::vector<float>& samples, unsigned rate) const;

 private:
  const NullSink& sink(const std::string& name) const;

  std::filesystem::path dir_;
  std::vector<NullSink> sinks_;
  mutable Child daemon_;  // mutable: a failed query looks whether it has ended
};

// Runs a program to its end and returns its standard output; throws when it fails, with what
// it wrote on standard error when `err_path` names a file to keep that in.
std::string run_program(const std::vector<std::string>& argv, const std::string& err_path = "");

}  // namespace orvelle::test
