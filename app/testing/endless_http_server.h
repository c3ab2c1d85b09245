// An HTTP server on 127.0.0.1, in a child process of its own, whose answer never ends: a 200
// whose body either comes as fast as the client takes it (with a declared length far beyond any
// limit, or with none) or trickles one byte at a time forever. It reads each request's head and
// ignores the rest, one connection at a time. Being another process, it adds nothing to the
// memory of the test that measures its client.
#pragma once

#include <sys/types.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>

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
  int requests() const;     // requests whose head has arrived
  std::uint64_t bytesSent() const;

 private:
  struct Shared {
    std::atomic<int> requests{0};
    std::atomic<std::uint64_t> sent{0};
  };

  quint16 port_ = 0;
  pid_t child_ = -1;
  Shared* shared_ = nullptr;  // mapped into both processes
};

}  // namespace parlivo::testing
