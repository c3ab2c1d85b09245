// Core failures are values: an Error carries a top message and the chain of causes below it.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvelle {

class Error {
 public:
  explicit Error(std::string message);

  // Wraps this error under a context word naming the failed step ("websocket connect"):
  // the context becomes the top message and the old chain its causes.
  [[nodiscard]] Error context(std::string what) const;

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // The full report: the top message; when there are causes, a blank line, "Caused by:"
  // and one indented line per cause (numbered from 0 when there are several); when
  // back-traces are on, a blank line and the back-trace taken where the error was made.
  std::string report() const;

 private:
  struct Trace;
  std::string message_;
  std::vector<std::string> causes_;
  std::shared_ptr<const Trace> trace_;
};

// Back-traces are on when ORVELLE_BACKTRACE is set to anything but "0" (read on each new
// error, so init_app can switch them on at start).
bool backtraces_enabled();

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit
  template <class U,
            class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                     !std::is_same_v<std::decay_t<U>, Result> &&
                                     !std::is_same_v<std::decay_t<U>, Error> &&
                                     !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  // Adds a context word to a failure; a success passes through.
  Result context(std::string what) && {
    if (ok()) return std::move(*this);
    return std::get<1>(v_).context(std::move(what));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { assert(!ok()); return *e_; }
  Error&& error() && { assert(!ok()); return std::move(*e_); }

  Result context(std::string what) && {
    if (ok()) return {};
    return e_->context(std::move(what));
  }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

}  // namespace orvelle
