// The shared asynchronous runtime: a multi-thread Asio io_context for the recognition sessions
// (C++20 coroutines), created on first use and never shut down.
//
// Thread rules: runtime() may be called from any thread. Each spawned task runs on its own
// strand, so a task and the coroutines it starts on its executor never run at the same time.
// Blocking work (HTTPS calls, file downloads) must not run on the runtime's threads: use
// run_blocking from a task, or block_on from a thread outside the runtime.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/error.h"

namespace boost::asio {
class io_context;
}

namespace orvelle::stream {

template <class T>
using awaitable = boost::asio::awaitable<T>;

class Runtime {
 public:
  // A runtime with `threads` worker threads (0: the default count).
  static Result<std::unique_ptr<Runtime>> create(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context();
  // A new strand of the runtime.
  boost::asio::any_io_executor make_strand();

  // Runs the coroutine that `body` makes on a new strand; nobody waits for it. `done` runs on
  // that strand after the coroutine ends, with its exception if it threw.
  void spawn(std::function<awaitable<void>()> body, std::function<void(std::exception_ptr)> done = {});

  // Runs a task to its end, blocking the calling thread (never call it from a runtime thread).
  template <class T>
  T block_on(std::function<awaitable<T>()> body);

 private:
  struct Impl;
  explicit Runtime(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The shared runtime; the first call creates it. Fails with "cannot create the asynchronous
// runtime" (nothing is kept, so the next call tries again).
Result<Runtime*> runtime();

namespace detail {
// Runs `fn` on a new thread and resumes the awaiting coroutine on its executor when it is done;
// an exception of `fn` is rethrown in the coroutine.
awaitable<void> run_blocking_erased(std::function<void()> fn);
}  // namespace detail

// `co_await run_blocking(f)` runs the blocking function f off the runtime's threads and gives
// its result; the coroutine's strand is free meanwhile. With GCC 12, pass a named `f` when its
// captures own anything: a lambda temporary inside a co_await expression is destroyed twice.
template <class F>
awaitable<std::invoke_result_t<F>> run_blocking(F fn) {
  using R = std::invoke_result_t<F>;
  // Named locals, not temporaries of the co_await expression: GCC 12 destroys a lambda
  // temporary there twice (callers: name your lambda before `co_await run_blocking(...)`).
  if constexpr (std::is_void_v<R>) {
    std::function<void()> work(std::move(fn));
    co_await detail::run_blocking_erased(std::move(work));
  } else {
    std::optional<R> out;
    std::function<void()> work = [&out, f = std::move(fn)]() mutable { out.emplace(f()); };
    co_await detail::run_blocking_erased(std::move(work));
    co_return std::move(*out);
  }
}

template <class T>
T Runtime::block_on(std::function<awaitable<T>()> body) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  if constexpr (std::is_void_v<T>) {
    spawn([body = std::move(body)]() -> awaitable<void> { co_await body(); },
          [promise](std::exception_ptr e) { e ? promise->set_exception(e) : promise->set_value(); });
  } else {
    auto out = std::make_shared<std::optional<T>>();
    spawn([body = std::move(body), out]() -> awaitable<void> { out->emplace(co_await body()); },
          [promise, out](std::exception_ptr e) {
            e ? promise->set_exception(e) : promise->set_value(std::move(**out));
          });
  }
  return future.get();
}

}  // namespace orvelle::stream
