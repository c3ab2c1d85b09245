/*
 * Runs a single thread that takes loopback connections and swallows their data, so clients see a
 * server that is connected but mute. The constructor starts it once the port is known; the
 * destructor sets stopping_ and joins, and the thread closes the open connections on its way out.
 */
#include "support/stalling_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace orvelle::test {

StallingServer::StallingServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

StallingServer::~StallingServer() {
  stopping_ = true;
  thread_.join();
  ::close(listen_fd_);
}

// One thread polls the listening socket and every open connection; what clients send is read
// and dropped, nothing is ever written.
void StallingServer::run() {
  while (!stopping_) {
    std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
    for (int fd : open_) fds.push_back({fd, POLLIN, 0});
    // The 50 ms limit bounds how long stopping_ goes unnoticed.
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd >= 0) {
        open_.push_back(fd);
        connections_.fetch_add(1);
      }
    }
    // Walks fds, not open_, so erasing from open_ does not disturb the loop. A connection accepted
    // just now is not in fds and waits for the next round.
    for (size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[4096];
      if (::recv(fds[i].fd, buf, sizeof buf, 0) <= 0) {
        ::close(fds[i].fd);
        std::erase(open_, fds[i].fd);
      }
    }
  }
  for (int fd : open_) ::close(fd);
  open_.clear();
}

}  // namespace orvelle::test
