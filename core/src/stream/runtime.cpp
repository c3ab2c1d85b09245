/*
 * Runs coroutine tasks on a pool of worker threads that share one io_context, each task on its own
 * strand. A mutex guards the creation of the one shared instance, which is then kept for good.
 * Blocking calls go to a thread of their own, which posts the waiting coroutine back to its
 * executor when the call is done.
 */
#include "stream/runtime.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "common/diag.h"

namespace orvelle::stream {

namespace asio = boost::asio;

struct Runtime::Impl {
  explicit Impl(unsigned n) : ioc(static_cast<int>(n)), work(asio::make_work_guard(ioc)) {}
  asio::io_context ioc;
  // Keeps run() from returning while no task is pending; without it the workers would leave as
  // soon as the context ran idle.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> threads;

  // Stops the workers and waits for them.
  void shut_down() {
    work.reset();
    // Makes run() return without waiting for queued handlers, so unfinished tasks don't hold up
    // the joins below.
    ioc.stop();
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }
};

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Runtime::~Runtime() { impl_->shut_down(); }

Result<std::unique_ptr<Runtime>> Runtime::create(unsigned threads) {
  if (threads == 0) threads = 2;
  std::unique_ptr<Impl> impl;
  try {
    impl = std::make_unique<Impl>(threads);
    for (unsigned i = 0; i < threads; ++i) {
      impl->threads.emplace_back([ioc = &impl->ioc] {
        // An exception that escapes a handler also leaves run(), so the worker logs it and enters
        // run() again. A normal return means shutdown and ends the thread.
        for (;;) {
          try {
            ioc->run();
            return;
          } catch (const std::exception& e) {
            diag(std::string("[stream] runtime task failed: ") + e.what());
          }
        }
      });
    }
    return std::unique_ptr<Runtime>(new Runtime(std::move(impl)));
  } catch (const std::exception& e) {
    // Starting a later worker can fail while earlier ones already run. Destroying a joinable
    // std::thread would terminate the process, so they are joined first.
    if (impl) impl->shut_down();  // the workers that did start
    return Error(e.what()).context("cannot create the asynchronous runtime");
  }
}

asio::io_context& Runtime::context() { return impl_->ioc; }

asio::any_io_executor Runtime::make_strand() { return asio::make_strand(impl_->ioc); }

namespace {

// The task's body is a parameter of this coroutine, so a lambda's captures live as long as it.
awaitable<void> run_task(std::function<awaitable<void>()> body) { co_await body(); }

}  // namespace

void Runtime::spawn(std::function<awaitable<void>()> body, std::function<void(std::exception_ptr)> done) {
  asio::co_spawn(make_strand(), run_task(std::move(body)), [done = std::move(done)](std::exception_ptr e) {
    if (done) {
      done(e);
    } else if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        diag(std::string("[stream] task failed: ") + ex.what());
      } catch (...) {
        diag("[stream] task failed");
      }
    }
  });
}

Result<Runtime*> runtime() {
  static std::mutex mu;
  static Runtime* shared = nullptr;  // never destroyed: tasks may run until the process exits
  std::lock_guard lock(mu);
  if (shared == nullptr) {
    auto made = Runtime::create();
    if (!made) return std::move(made).error();
    shared = made->release();
  }
  return shared;
}

namespace detail {

awaitable<void> run_blocking_erased(std::function<void()> fn) {
  std::exception_ptr failure;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&failure, &fn](auto handler) {
        // The thread writes failure through a reference into the coroutine's frame. The frame
        // outlasts the write because the coroutine stays suspended until the handler is posted,
        // which comes last.
        std::thread([&failure, fn = std::move(fn), handler = std::move(handler)]() mutable {
          try {
            fn();
          } catch (...) {
            failure = std::current_exception();
          }
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, std::move(handler));
        }).detach();
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace detail

}  // namespace orvelle::stream
