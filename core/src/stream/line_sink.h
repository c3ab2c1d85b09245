// Where a recognition session sends its lines (service frames as text, and its own notices).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace orvelle::stream {

// A handle on one receiver of lines; copies share it. The receiver is let go with the last copy,
// which is how the caller learns that the session is over. Thread-safe as far as the receiver is.
class LineSink {
 public:
  using Receiver = std::function<void(const std::string& line)>;

  LineSink() = default;
  explicit LineSink(Receiver receiver) : r_(std::make_shared<const Receiver>(std::move(receiver))) {}

  // Delivers one line. Never fails; an empty handle drops it.
  void add(const std::string& line) const {
    if (r_) (*r_)(line);
  }

  explicit operator bool() const { return r_ != nullptr; }
  // Lets go of this copy (the receiver goes with the last).
  void reset() { r_.reset(); }

 private:
  std::shared_ptr<const Receiver> r_;
};

}  // namespace orvelle::stream
