/*
 * Runs Xvfb as a child process and learns its display number through a pipe. The parent keeps the
 * child's pid and waits on the pipe until the number is complete or the time is up; without a
 * number it ends the child again through stop(), which also reaps it.
 */
#include "xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace parlivo::host::testing {

bool XvfbServer::start(QString* error, int width, int height, int timeout_ms) {
  int fds[2];
  if (::pipe(fds) != 0) {
    if (error) *error = QStringLiteral("pipe failed");
    return false;
  }
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const std::string fd = std::to_string(fds[1]);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> argv = {"Xvfb", "-displayfd", fd,           "-screen", "0",          screen, "-nolisten",
                                   "tcp",  "-noreset",   "+extension", "XTEST",   "+extension", "SHAPE"};
  // The pointers refer to the strings in `argv`, which must stay unchanged until execvp. Building
  // the list before the fork spares the child any allocation.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    if (error) *error = QStringLiteral("fork failed");
    return false;
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would follow; a changed parent
    // pid reveals that.
    if (::getppid() != parent) ::_exit(127);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
    ::execvp("Xvfb", args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  pid_ = pid;

  // The server writes its display number once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The number may arrive in pieces, and only the newline completes it: "1" and then "2\n" give
  // display :12.
  while (number.empty() || number.back() != '\n') {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[16];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (number.empty() || number.back() != '\n') {
    stop();
    if (error) *error = QStringLiteral("Xvfb did not start (is it installed?)");
    return false;
  }
  number.pop_back();
  display_ = QStringLiteral(":") + QString::fromStdString(number);
  return true;
}

void XvfbServer::stop() {
  // Makes a second call harmless, and keeps -1 from kill, which would take it as every process it
  // may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Gives the server about a second (200 times 5 ms) to end by itself before SIGKILL.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace parlivo::host::testing
