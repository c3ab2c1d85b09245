// An HTTP server on 127.0.0.1, in a child process of its own, whose answer never ends: a 200
// whose body either comes as fast as the client takes it (with a declared length far beyond any
// limit, or with none) or trickles one byte at a time forever. It reads each request's head and
// ignores the rest, one connection at a time. Being another process, it adds nothing to the
// memory of the test that measures its client. For the core's and the interface's tests.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace orvelle::test {

class EndlessServer {
 public:
  enum class Body {
    Declared,    // "Content-Length: 100000000000", then bytes as fast as they are taken
    Undeclared,  // no length (the answer ends when the connection does), as fast as taken
    Trickle,     // no length, one byte every `trickle_interval`
  };

  explicit EndlessServer(Body body, std::chrono::milliseconds trickle_interval = std::chrono::milliseconds(50));
  ~EndlessServer();
  EndlessServer(const EndlessServer&) = delete;
  EndlessServer& operator=(const EndlessServer&) = delete;

  uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const;  // requests whose head has arrived
  uint64_t bytes_sent() const;

 private:
  struct Shared {
    std::atomic<int> requests{0};
    std::atomic<uint64_t> sent{0};
  };

  uint16_t port_ = 0;
  pid_t child_ = -1;
  Shared* shared_ = nullptr;  // mapped into both processes
};

// The process's peak resident memory (VmHWM of /proc/self/status), which `restart` sets back to
// what is resident now (clear_refs "5"), so that a test can measure what one call adds.
struct PeakMemory {
  // false where the kernel does not let the peak be restarted, or under AddressSanitizer
  static bool restart();
  static int64_t peak_bytes();
  static int64_t resident_bytes();
};

}  // namespace orvelle::test
