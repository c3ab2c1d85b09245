/*
 * Accepts connections on a loopback port and answers each on its own thread with a JSON array that
 * is opened but not closed. The acceptor and the answering threads share the stopping_ flag, and
 * mu_ guards the lists of sockets and threads between the acceptor and the destructor. Waits for
 * input are cut into 50 ms polls so that the flag is noticed soon.
 */
#include "endless_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace parlivo::testing {

EndlessHttpServer::EndlessHttpServer(Body body, std::chrono::milliseconds trickleInterval)
    : body_(body), interval_(trickleInterval) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 lets the kernel choose a free port, which getsockname then reads back. On failure no
  // thread is started.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

EndlessHttpServer::~EndlessHttpServer() {
  stopping_ = true;
  {
    std::lock_guard lock(mu_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);  // ends a send that waits for the client
  }
  // The acceptor is joined first, since only it adds to threads_. Sockets are closed last, when no
  // thread can still be using their numbers.
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& t : threads_) t.join();
  for (int fd : open_) ::close(fd);
  if (listenFd_ >= 0) ::close(listenFd_);
}

QString EndlessHttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

void EndlessHttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // Checked again under the lock: a connection added after the destructor's shutdown pass would
    // be missed by it, and its thread could block in send.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.push_back(fd);
    threads_.emplace_back([this, fd] { answer(fd); });
  }
}

void EndlessHttpServer::answer(int fd) {
  std::string head;
  char buf[4096];
  while (!stopping_ && head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, size_t(n));
  }
  if (stopping_) return;
  // Counted only once the blank line that ends the head has arrived, however many reads that took.
  ++requests_;
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
  if (body_ == Body::Declared) reply += "Content-Length: 100000000000\r\n";
  reply += "\r\n[";
  // Repeats partial sends until everything is out; false means the client has gone or the server
  // is stopping. The reply's head counts towards sent_ as well.
  auto send = [&](const char* data, size_t size) {
    while (size > 0 && !stopping_) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent_ += std::uint64_t(n);
      data += n;
      size -= size_t(n);
    }
    return !stopping_;
  };
  if (!send(reply.data(), reply.size())) return;
  if (body_ == Body::Trickle) {
    while (!stopping_) {
      std::this_thread::sleep_for(interval_);
      if (!send(" ", 1)) return;
    }
    return;
  }
  static const std::string block(64 * 1024, ' ');  // JSON's white space, sent without end
  while (send(block.data(), block.size())) {
  }
}

}  // namespace parlivo::testing
