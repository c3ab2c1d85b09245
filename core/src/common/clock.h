// Wall-clock time as the store keeps it.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvelle {

// UTC epoch milliseconds of the system clock, truncated to whole milliseconds.
inline int64_t now_epoch_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace orvelle
