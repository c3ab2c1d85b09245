// A TCP server on 127.0.0.1 that accepts every connection, reads what comes and never answers,
// the way a stalled server behaves. Connections stay open until the server goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvelle::test {

class StallingServer {
 public:
  StallingServer();
  ~StallingServer();
  StallingServer(const StallingServer&) = delete;
  StallingServer& operator=(const StallingServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections accepted so far.
  int connections() const { return connections_.load(); }

 private:
  void run();

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::vector<int> open_;  // on the server's thread only
};

}  // namespace orvelle::test
