/*
 * Forks a child that serves an answer without an end, and reads this process's memory figures from
 * /proc. The constructor maps a counter block that both processes share, binds and listens, and
 * only then forks, so the child inherits a socket that already takes connections. The child never
 * leaves serve until the destructor kills it; meanwhile the parent reads the two counters through
 * the mapping. If a step of the setup fails, port() stays 0.
 */
#include "support/endless_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <new>

namespace orvelle::test {
namespace {

using Body = EndlessServer::Body;

// The child's whole work, with system calls only (it is a fork of a process with threads).
[[noreturn]] void serve(int listen_fd, Body body, std::chrono::milliseconds interval, std::atomic<int>& requests,
                        std::atomic<uint64_t>& sent) {
  static char block[64 * 1024];
  std::memset(block, ' ', sizeof block);  // JSON's white space, sent without end
  static const char kHead[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
  static const char kLength[] = "Content-Length: 100000000000\r\n";
  const timespec pause{time_t(interval.count() / 1000), long(interval.count() % 1000) * 1'000'000L};
  auto send_all = [&](int fd, const char* data, size_t size) {
    while (size > 0) {
      // MSG_NOSIGNAL turns a client's hang-up into a failed send; the default SIGPIPE would end
      // the child.
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += uint64_t(n);
      data += n;
      size -= size_t(n);
    }
    return true;
  };
  for (;;) {
    const int fd = ::accept(listen_fd, nullptr, nullptr);
    if (fd < 0) continue;
    // The head ends with an empty line; a body, if any, is left unread.
    char head[8192];
    size_t got = 0;
    bool whole = false;
    while (!whole && got < sizeof head) {
      const ssize_t n = ::recv(fd, head + got, sizeof head - got, 0);
      if (n <= 0) break;
      got += size_t(n);
      // Searches from the start after each read, so an empty line split between two reads is still
      // found. A head that does not end within the 8192 bytes is neither counted nor answered.
      for (size_t i = 3; i < got && !whole; ++i) whole = std::memcmp(head + i - 3, "\r\n\r\n", 4) == 0;
    }
    if (whole) {
      ++requests;
      // The last piece ends the head and opens a JSON array that is never closed, so a parser
      // keeps waiting for more. These bytes count in bytes_sent too.
      bool open = send_all(fd, kHead, sizeof kHead - 1) &&
                  (body != Body::Declared || send_all(fd, kLength, sizeof kLength - 1)) && send_all(fd, "\r\n[", 3);
      while (open) {
        if (body == Body::Trickle) {
          ::nanosleep(&pause, nullptr);
          open = send_all(fd, " ", 1);
        } else {
          open = send_all(fd, block, sizeof block);
        }
      }
    }
    ::close(fd);
  }
}

// The kernel writes a line such as "VmHWM:   1234 kB"; stoll skips the blanks and stops at the
// unit, giving 1234 * 1024 = 1263616 bytes. The result is -1 if no line has the name.
int64_t status_field(const char* name) {
  std::ifstream f("/proc/self/status");
  const std::string prefix = std::string(name) + ":";
  for (std::string line; std::getline(f, line);)
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size())) * 1024;
  return -1;
}

}  // namespace

EndlessServer::EndlessServer(Body body, std::chrono::milliseconds trickle_interval) {
  void* mem = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  shared_ = new (mem) Shared;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  child_ = ::fork();
  if (child_ == 0) serve(fd, body, trickle_interval, shared_->requests, shared_->sent);
  ::close(fd);
  if (child_ > 0) port_ = ntohs(addr.sin_port);
}

EndlessServer::~EndlessServer() {
  // The guard matters: child_ is -1 when there is no child, and kill(-1) would signal every
  // process it may reach.
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  if (shared_) ::munmap(shared_, sizeof(Shared));
}

int EndlessServer::requests() const { return shared_ ? shared_->requests.load() : 0; }

uint64_t EndlessServer::bytes_sent() const { return shared_ ? shared_->sent.load() : 0; }

bool PeakMemory::restart() {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer freed blocks wait in its quarantine and every block has its shadow:
  // the peak says nothing of what the code itself keeps.
  return false;
#endif
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  // Sends the write out now, so that a refusal by the kernel shows in the returned state.
  f.flush();
  return bool(f);
}

int64_t PeakMemory::peak_bytes() { return status_field("VmHWM"); }

int64_t PeakMemory::resident_bytes() { return status_field("VmRSS"); }

}  // namespace orvelle::test
