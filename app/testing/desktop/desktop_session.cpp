/*
 * Brings up the display server, the session bus and, if asked for, the accessibility bus, then
 * stops them in reverse order. The programs' output goes to files in the temporary folder, and
 * start() polls two of these to learn the display number and the bus address. Both are exported
 * into this process's environment as soon as they are known, so that children spawned later
 * inherit them. Process ids gather in children_, which the destructor uses even after a start that
 * stopped halfway.
 */
#include "desktop_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

extern char** environ;

namespace parlivo::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Polls every 10 ms. The condition is tested before the deadline, so it runs at least once even
// with a zero timeout.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Standard error goes to a second file, outPath plus ".err", which keeps the first one free of
// warnings when it is read for a number or an address. An empty outPath leaves both streams
// inherited.
pid_t spawnWithOutput(const std::vector<std::string>& argv, const std::string& outPath) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!outPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (outPath + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child the leader of a new process group whose id is its own pid, so that the
  // destructor can signal it together with its descendants.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // The p variant searches PATH, which lets callers pass bare names such as "Xvfb"; environ
  // carries the variables set so far.
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// A file that does not exist yet reads as an empty string, which is what lets start() poll for
// output with it.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

DesktopSession::DesktopSession() : DesktopSession(Options{}) {}

DesktopSession::DesktopSession(Options options) { start(options); }

// Every early return leaves error_ set and ok_ false; children already started stay in children_
// for the destructor.
void DesktopSession::start(const Options& options) {
  char tmpl[] = "/tmp/parlivo-desktop-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    error_ = "mkdtemp failed";
    return;
  }
  runtime_ = tmpl;
  ::chmod(runtime_.c_str(), 0700);

  // The server takes the first free display itself (its lock file makes the choice atomic across
  // test processes) and writes the number to its standard output once it accepts connections.
  const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  const std::string xlog = runtime_ + "/xvfb.log";
  pid_t x = spawnWithOutput({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, xlog);
  if (x < 0) {
    error_ = "cannot start Xvfb";
    return;
  }
  children_.push_back(x);
  std::string number;
  // Waits for the newline, not just for some bytes, so a half-written number is not taken: "12"
  // keeps waiting, "12\n" gives display ":12".
  if (!waitFor(
          [&] {
            std::ifstream in(xlog);
            const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (out.find('\n') == std::string::npos) return false;
            number = out.substr(0, out.find('\n'));
            return true;
          },
          10s) ||
      number.empty()) {
    error_ = "Xvfb did not come up";
    return;
  }
  display_ = ":" + number;
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);

  const std::string busPath = runtime_ + "/bus";
  std::string busConfig = "--session";
  if (!options.serviceActivation) {
    // The session bus's own rules, without the folders of activatable services.
    const std::string configPath = runtime_ + "/session-bus.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the daemon reads it.
    std::ofstream(configPath) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                                 "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                                 "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                 "</busconfig>\n";
    busConfig = "--config-file=" + configPath;
  }
  pid_t d = spawnWithOutput(
      {"dbus-daemon", busConfig, "--nofork", "--nopidfile", "--address=unix:path=" + busPath, "--print-address=1"},
      runtime_ + "/dbus.log");
  if (d < 0) {
    error_ = "cannot start dbus-daemon";
    return;
  }
  children_.push_back(d);
  // The daemon prints its address to standard output, so a log that is no longer empty means the
  // address can be read.
  if (!waitFor([&] { return !readFile(runtime_ + "/dbus.log").empty(); }, 10s)) {
    error_ = "the session bus did not come up";
    return;
  }
  bus_ = readFile(runtime_ + "/dbus.log");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
  ::unsetenv("AT_SPI_BUS_ADDRESS");

  if (options.accessibility) {
    pid_t l = spawnWithOutput({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"},
                              runtime_ + "/at-spi-bus.log");
    if (l < 0) {
      error_ = "cannot start the accessibility bus";
      return;
    }
    children_.push_back(l);
    std::this_thread::sleep_for(200ms);
    pid_t r = spawnWithOutput({"/usr/libexec/at-spi2-registryd"}, runtime_ + "/registryd.log");
    // A registry that cannot be spawned is tolerated: the session still counts as started.
    if (r >= 0) children_.push_back(r);
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    ::setenv("QT_ACCESSIBILITY", "1", 1);
  }
  ok_ = true;
}

// The log is named after the program's file name, so "/usr/bin/foo" writes foo.log, and a second
// run of the same program truncates it. An empty argv throws from at().
pid_t DesktopSession::spawn(const std::vector<std::string>& argv) {
  pid_t pid = spawnWithOutput(argv, runtime_ + "/" + fs::path(argv.at(0)).filename().string() + ".log");
  if (pid > 0) children_.push_back(pid);
  return pid;
}

DesktopSession::~DesktopSession() {
  // The negative id signals the whole process group. All groups are told to end before any is
  // waited for, so they shut down in parallel.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) ::kill(-*it, SIGTERM);
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    int status = 0;
    // Allows about one second for each child (100 tries of 10 ms), then kills its group and reaps
    // it. A result of -1, when there is nothing to wait for, ends the loop too.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(*it, &status, WNOHANG) != 0) break;
      std::this_thread::sleep_for(10ms);
      if (i == 99) {
        ::kill(-*it, SIGKILL);
        ::waitpid(*it, &status, 0);
      }
    }
  }
  // With an error code, remove_all reports a failed deletion without throwing out of the
  // destructor.
  std::error_code ec;
  if (!runtime_.empty()) fs::remove_all(runtime_, ec);
}

}  // namespace parlivo::testing
