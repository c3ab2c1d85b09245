#include "process/quit_on_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace parlivo::host {
namespace {
int g_fds[2] = {-1, -1};  // [0] written by the handler and the destructor, [1] read by the thread

void onSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &byte, 1);
  errno = saved;
}

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr unsigned char kStop = 0;  // no signal has this number

// One byte from the pipe; kStop when it is gone.
unsigned char readByte(int fd) {
  unsigned char byte = kStop;
  for (;;) {
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return kStop;
  }
}

// The line is written with one call, as every log line is, and not through stdio, which a stuck
// thread may hold.
[[noreturn]] void endNow(const char* line, size_t size) {
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line, size);
  // Quick-exit handlers run (the store writes its log back into the database file), but no
  // destructors under the stuck thread; a handler that cannot finish within a second is cut off.
  ::signal(SIGALRM, SIG_DFL);
  ::alarm(1);
  std::quick_exit(0);
}
}  // namespace

QuitOnSignals::QuitOnSignals(std::chrono::milliseconds grace, QObject* parent) : QObject(parent), grace_(grace) {
  // Blocking: the thread waits in read() and poll().
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0) return;
  wake_ = g_fds[0];
  // The thread starts with the signals blocked, so that the handler runs on another thread and
  // never breaks its waits.
  sigset_t blocked, old;
  sigemptyset(&blocked);
  for (int s : kSignals) sigaddset(&blocked, s);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old);
  watcher_ = std::thread([this] { watch(); });
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals() {
  for (int s : kSignals) ::signal(s, SIG_DFL);
  if (watcher_.joinable()) {
    [[maybe_unused]] const ssize_t n = ::write(wake_, &kStop, 1);
    watcher_.join();
  }
  for (int& fd : g_fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void QuitOnSignals::watch() {
  const int fd = g_fds[1];
  const unsigned char signal = readByte(fd);
  if (signal == kStop) return;
  QMetaObject::invokeMethod(
      this,
      [this, signal] {
        emit quitting(signal);
        // exit(), not quit(): a main window that refuses to close must not hold the program.
        QCoreApplication::exit(0);
      },
      Qt::QueuedConnection);
  pollfd p{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&p, 1, int(grace_.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    char line[96];
    const int n = std::snprintf(line, sizeof line, "[host] still running %lld ms after the signal; ending now\n",
                                static_cast<long long>(grace_.count()));
    endNow(line, size_t(n > 0 ? n : 0));
  }
  if (readByte(fd) != kStop) {
    static const char kSecond[] = "[host] a second signal; ending now\n";
    endNow(kSecond, sizeof kSecond - 1);
  }
}

}  // namespace parlivo::host
