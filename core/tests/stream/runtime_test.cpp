// The shared runtime: one instance, tasks on strands, blocking work off its threads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "stream/runtime.h"

namespace orvelle::stream {
namespace {

TEST(Runtime, IsCreatedOnceForAllCallers) {
  std::vector<Runtime*> seen(8);
  std::vector<std::thread> callers;
  for (auto& s : seen) callers.emplace_back([&s] { s = *runtime(); });
  for (auto& t : callers) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(Runtime, BlockingWorkRunsOffTheRuntimeAndResumesTheTask) {
  Runtime* rt = *runtime();
  struct Seen {
    std::thread::id task_before, work, task_after;
  };
  const Seen seen = rt->block_on<Seen>([]() -> awaitable<Seen> {
    Seen s;
    s.task_before = std::this_thread::get_id();
    const int v = co_await run_blocking([&s] {
      s.work = std::this_thread::get_id();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return 41;
    });
    s.task_after = std::this_thread::get_id();
    EXPECT_EQ(v, 41);
    co_return s;
  });
  EXPECT_NE(seen.work, seen.task_before);
  EXPECT_NE(seen.work, seen.task_after);
  EXPECT_NE(seen.work, std::this_thread::get_id());
}

TEST(Runtime, ExceptionsOfBlockingWorkReachTheTaskAndTheBlockedCaller) {
  Runtime* rt = *runtime();
  const std::string caught = rt->block_on<std::string>([]() -> awaitable<std::string> {
    try {
      co_await run_blocking([] { throw std::runtime_error("curl failed"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "nothing";
  });
  EXPECT_EQ(caught, "curl failed");
  EXPECT_THROW(rt->block_on<void>([]() -> awaitable<void> {
    co_await run_blocking([] { throw std::logic_error("x"); });
  }),
               std::logic_error);
}

TEST(Runtime, BlockingWorkMayOwnWhatItCaptures) {
  Runtime* rt = *runtime();
  auto owner = std::make_shared<std::string>("shared");
  const std::string id(100, 'x');  // long enough to live on the heap
  const std::string got = rt->block_on<std::string>([owner, id]() -> awaitable<std::string> {
    // Named: GCC 12 destroys a lambda temporary of a co_await expression twice.
    auto join = [owner, id] { return *owner + ":" + id; };
    auto check = [owner, id] { EXPECT_EQ(id.size(), 100u); };
    std::string joined = co_await run_blocking(std::move(join));
    co_await run_blocking(std::move(check));
    co_return joined;
  });
  EXPECT_EQ(got, "shared:" + id);
  // The task's frame, which holds the lambdas' copies, goes on the runtime's thread, possibly
  // just after the caller has its result.
  for (int i = 0; i < 400 && owner.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(owner.use_count(), 1);
}

TEST(Runtime, ManyBlockingCallsDoNotStallOtherTasks) {
  Runtime* rt = *runtime();
  // More blocked calls than runtime threads; they are released only once another task has run,
  // which could never happen if they held the runtime's threads.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done{0};
  for (int i = 0; i < 16; ++i) {
    rt->spawn([&done, released]() -> awaitable<void> {
      auto wait = [released] { released.wait(); };  // named: see BlockingWorkMayOwnWhatItCaptures
      co_await run_blocking(std::move(wait));
      done++;
    });
  }
  const int quick = rt->block_on<int>([]() -> awaitable<int> { co_return 7; });
  EXPECT_EQ(quick, 7);
  release.set_value();
  while (done.load() < 16) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Limits the process's address space to its present size plus `extra` bytes.
bool limit_address_space(size_t extra) {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  if (!(statm >> pages)) return false;
  const rlim_t limit = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + extra;
  const rlimit lim{limit, limit};
  return setrlimit(RLIMIT_AS, &lim) == 0;
}

// Exits with 0 when creating a runtime of `threads` workers gives the runtime's error.
[[noreturn]] void create_and_exit(unsigned threads) {
  auto rt = Runtime::create(threads);
  std::_Exit(!rt && rt.error().message() == "cannot create the asynchronous runtime" ? 0 : 1);
}

TEST(RuntimeDeathTest, ThreadsThatCannotAllBeStartedGiveAnError) {
  // With room for about one more thread stack the second worker cannot start: the workers
  // already running are stopped again and the caller gets the error.
  EXPECT_EXIT(
      {
        if (!limit_address_space(12u << 20)) std::_Exit(2);
        create_and_exit(64);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvelle::stream
