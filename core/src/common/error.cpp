/*
 * Makes errors, stacks context on them and renders the chain as text. The back-trace is taken
 * once, in the constructor, and context() hands it on, so report() shows the origin of the failure
 * however often it was wrapped.
 */
#include "common/error.h"

#include <execinfo.h>

#include <cstdlib>
#include <cstring>

namespace orvelle {

struct Error::Trace {
  static constexpr int kMaxFrames = 48;
  void* frames[kMaxFrames];
  int count = 0;
};

bool backtraces_enabled() {
  const char* v = std::getenv("ORVELLE_BACKTRACE");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

Error::Error(std::string message) : message_(std::move(message)) {
  if (backtraces_enabled()) {
    auto trace = std::make_shared<Trace>();
    trace->count = ::backtrace(trace->frames, Trace::kMaxFrames);
    trace_ = std::move(trace);
  }
}

Error Error::context(std::string what) const {
  Error wrapped = *this;
  // The causes run from outermost to innermost: "refused" wrapped in "connect" and then in "start"
  // gives message "start" and causes "connect", "refused".
  wrapped.causes_.insert(wrapped.causes_.begin(), message_);
  wrapped.message_ = std::move(what);
  return wrapped;
}

std::string Error::report() const {
  std::string out = message_;
  if (!causes_.empty()) {
    out += "\n\nCaused by:";
    if (causes_.size() == 1) {
      out += "\n    " + causes_.front();
    } else {
      for (size_t i = 0; i < causes_.size(); ++i) {
        out += "\n    " + std::to_string(i) + ": " + causes_[i];
      }
    }
  }
  if (trace_ && trace_->count > 0) {
    out += "\n\nStack backtrace:";
    char** symbols = ::backtrace_symbols(trace_->frames, trace_->count);
    for (int i = 0; i < trace_->count; ++i) {
      out += "\n  " + std::to_string(i) + ": ";
      out += symbols != nullptr ? symbols[i] : "?";
    }
    // One block holds the array and its strings, so a single free suffices; null is fine too.
    std::free(symbols);  // NOLINT: allocated by backtrace_symbols
  }
  return out;
}

}  // namespace orvelle
