// Waiting for something to become true in tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvelle::test {

using namespace std::chrono_literals;

// Waits until pred() holds, polling; false on time-out.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace orvelle::test
