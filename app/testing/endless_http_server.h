// An HTTP server on 127.0.0.1, on a thread of its own, whose answer never ends: a 200 whose body
// either comes as fast as the client takes it (with a declared length far beyond any limit, or
// with none) or trickles one byte at a time forever. It reads each request's head and ignores
// the rest. Its memory stays the same however long it sends, so a client's growth is the
// client's own.
#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace parlivo::testing {

class EndlessHttpServer {
 public:
  enum class Body {
    Declared,    // "Content-Length: 100000000000", then bytes as fast as they are taken
    Undeclared,  // no length (the answer ends when the connection does), as fast as taken
    Trickle,     // no length, one byte every `trickleInterval`
  };

  explicit EndlessHttpServer(Body body, std::chrono::milliseconds trickleInterval = std::chrono::milliseconds(50));
  ~EndlessHttpServer();
  EndlessHttpServer(const EndlessHttpServer&) = delete;
  EndlessHttpServer& operator=(const EndlessHttpServer&) = delete;

  quint16 port() const { return port_; }
  QString baseUrl() const;  // "http://127.0.0.1:<port>"
  int requests() const { return requests_.load(); }
  std::uint64_t bytesSent() const { return sent_.load(); }

 private:
  void acceptLoop();
  void answer(int fd);

  Body body_;
  std::chrono::milliseconds interval_;
  int listenFd_ = -1;
  quint16 port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::atomic<std::uint64_t> sent_{0};
  std::mutex mu_;
  std::vector<int> open_;  // connections, under mu_
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace parlivo::testing
