/*
 * Checks the table that makes plain C++ functions callable by name with JSON arguments.
 * Registry::add stores an entry, whose invoke decodes the argument list, runs the function and
 * encodes the result or error into an Outcome. dispatch looks the name up, picks the thread and
 * hands the Outcome to a reply callback. A streaming function also gets a sink, which ends when
 * its last holder lets go.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/register.h"
#include "bridge/function_table.h"

namespace orvelle::bridge {
namespace {

// The zero check gives the tests a failure that comes from the function itself, with a context
// above its cause.
Result<int64_t> add_checked(int64_t a, int64_t b) {
  if (b == 0) return Error("b must not be zero").context("add");
  return a + b;
}

// Takes its sink by value, so its own copy is gone on return and the stream stays open only if
// someone else holds it.
void emit(std::string prefix, uint32_t n, Sink<std::string> sink) {
  for (uint32_t i = 0; i < n; ++i) sink.add(prefix + std::to_string(i));
}

// The sink callbacks reach this through a raw pointer, so it has to outlive the sink. Events are
// kept as the JSON text they arrive in.
struct Collected {
  std::vector<std::string> events;
  int ends = 0;
};

struct Note {
  int64_t id = 0;
  std::string text;
  std::optional<std::string> author;
};

// An empty text is an error, a missing author is written as "none": id 7 and text "hi" give
// 7:hi:none.
Result<std::string> describe(Note n) {
  if (n.text.empty()) return Error("empty note");
  return std::to_string(n.id) + ":" + n.text + ":" + n.author.value_or("none");
}

// Members in another order than the record's, so that the arguments' order is the call's.
constexpr auto note_arguments =
    std::make_tuple(field("text", &Note::text), field("id", &Note::id), field("author", &Note::author));

TEST(Registry, DecodesCallsAndEncodesResults) {
  Registry r;
  r.add("t::add", {"a", "b"}, &add_checked);
  const auto* e = r.find("t::add");
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->streaming);

  struct Case {
    std::string args;
    bool ok;
    std::string text;
  };
  // Covers a result, an error from the function, a wrong count and a wrong type. The backtrace is
  // switched off below because the texts are compared whole.
  const Case cases[] = {
      {"[1,2]", true, "3"},
      {"[1,0]", false, "add\n\nCaused by:\n    b must not be zero"},
      {"[1]", false, "t::add takes 2 arguments, got 1"},
      {"[1,\"2\"]", false, "t::add: argument 2 (`b`): expected a signed 64-bit integer, got text"},
  };
  ::setenv("ORVELLE_BACKTRACE", "0", 1);
  for (const auto& c : cases) {
    Outcome out = e->invoke(json::parse(c.args), nullptr);
    EXPECT_EQ(out.ok, c.ok) << c.args;
    EXPECT_EQ(out.text, c.text) << c.args;
  }
  // The description has one line per function, ending in a line break.
  EXPECT_EQ(r.description(), "t::add(a:i64,b:i64)->i64\n");
}

TEST(Registry, ARecordsMembersAreTheCallsArgumentsInTheirGivenOrder) {
  Registry r;
  r.add("t::note", note_arguments, &describe, Mode::Inline);  // dispatch replies at once
  EXPECT_EQ(r.description(), "t::note(text:str,id:i64,author:opt<str>)->str\n");
  const auto* e = r.find("t::note");
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->streaming);
  EXPECT_EQ(e->arg_names, (std::vector<std::string>{"text", "id", "author"}));

  struct Case {
    std::string args;
    bool ok;
    std::string text;
  };
  // An optional argument may be null but may not be left out: ["hi",7] is refused for its count.
  const Case cases[] = {
      {R"(["hi",7,"ann"])", true, R"("7:hi:ann")"},
      {R"(["hi",7,null])", true, R"("7:hi:none")"},
      {R"(["",7,null])", false, "empty note"},
      {R"(["hi",7])", false, "t::note takes 3 arguments, got 2"},
      {R"(["hi",7,null,1])", false, "t::note takes 3 arguments, got 4"},
      {R"([7,"hi",null])", false, "t::note: argument 1 (`text`): expected text, got an integer"},
      {R"(["hi",7,5])", false, "t::note: argument 3 (`author`): expected text, got an integer"},
  };
  ::setenv("ORVELLE_BACKTRACE", "0", 1);
  for (const auto& c : cases) {
    Outcome out = e->invoke(json::parse(c.args), nullptr);
    EXPECT_EQ(out.ok, c.ok) << c.args;
    EXPECT_EQ(out.text, c.text) << c.args;
  }

  // The depth check before decoding names the argument as well.
  std::string deep = "null";
  // Wraps null in 200 lists, well past the depth limit.
  for (int i = 0; i < 200; ++i) deep = "[" + deep + "]";
  Outcome refused;
  // The callback writes to a local variable by reference, and the test reads it straight away.
  // This holds because the inline mode runs the reply before dispatch returns.
  dispatch(r, "t::note", ("[\"hi\",7," + deep + "]").c_str(), [&](const Outcome& o) { refused = o; }, nullptr);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text.rfind("t::note: argument 3 (`author`): nested deeper than ", 0), 0u) << refused.text;
}

TEST(Registry, StreamingFunctionsGetTheSinkAndEndIt) {
  Registry r;
  // The sink is named like the other arguments, yet the caller passes only the first two as JSON.
  r.add("t::emit", {"prefix", "n", "sink"}, &emit);
  const auto* e = r.find("t::emit");
  ASSERT_TRUE(e && e->streaming);
  EXPECT_EQ(r.description(), "t::emit(prefix:str,n:u32,sink:sink<str>)->()\n");

  Collected got;
  // Both callbacks get the last argument, &got, back as their first parameter.
  auto sink = std::make_shared<EventSink>(
      [](void* u, const char* j) { static_cast<Collected*>(u)->events.emplace_back(j); },
      [](void* u) { static_cast<Collected*>(u)->ends++; }, &got);
  Outcome out = e->invoke(json::parse(R"(["x",3])"), sink);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text, "null");
  // The test still holds the sink, so the function's return has not ended the stream.
  EXPECT_EQ(got.ends, 0);
  sink.reset();  // the last holder lets go: the stream ends once
  EXPECT_EQ(got.ends, 1);
  // Each event is encoded as JSON, hence the quotes inside the texts.
  EXPECT_EQ(got.events, (std::vector<std::string>{"\"x0\"", "\"x1\"", "\"x2\""}));
}

// What one dispatched call did: the thread of its reply, and the order of reply and sink end.
struct CallTrace {
  // Guards order and reply_thread, which a core thread may write while the test waits.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> order;
  std::thread::id reply_thread;

  // Returns false if fewer than n events have come after ten seconds. Events noted before the wait
  // began count too, because the condition looks at the list.
  bool wait_for(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return order.size() >= n; });
  }
  // The thread is stored under the same lock as the event, so whoever sees "reply" in the list
  // also sees its thread.
  void note(const std::string& what) {
    std::lock_guard lock(mu);
    order.push_back(what);
    if (what == "reply") reply_thread = std::this_thread::get_id();
    cv.notify_all();
  }
};

// Runs real entries of the API table and records which thread replied and in what order things
// happened.
TEST(Dispatch, PooledCallsReplyOnACoreThreadAndEndAnUnusedSinkAfterTheReply) {
  struct Case {
    const char* function;
    const char* args;
    bool with_sink;
    bool on_caller_thread;
  };
  const Case cases[] = {
      {"api::simple::init_app", "[]", false, false},
      {"api::simple::init_app", "[]", true, false},  // a sink does not make a pooled call run inline
      {"api::simple::greet", "[\"x\"]", true, true},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.function) + (c.with_sink ? " with sink" : "");
    auto trace = std::make_shared<CallTrace>();
    std::shared_ptr<EventSink> sink;
    if (c.with_sink) {
      // Nothing is streamed here, so there is no event callback. The sink holds a bare pointer to
      // the trace; the wait for "end" keeps the trace alive until that callback has run.
      sink = std::make_shared<EventSink>(nullptr, [](void* u) { static_cast<CallTrace*>(u)->note("end"); },
                                         trace.get());
    }
    // The sink is moved in. If the test kept a holder, the stream could not end and the wait below
    // would time out.
    dispatch(
        api::functions(), c.function, c.args,
        [trace](const Outcome& out) { trace->note(out.ok ? "reply" : "failed"); }, std::move(sink));
    const size_t n = c.with_sink ? 2 : 1;
    ASSERT_TRUE(trace->wait_for(n)) << label;
    // Taken again because the list and the thread id are read directly from here on.
    std::lock_guard lock(trace->mu);
    EXPECT_EQ(trace->order, c.with_sink ? (std::vector<std::string>{"reply", "end"})
                                        : (std::vector<std::string>{"reply"}))
        << label;
    EXPECT_EQ(trace->reply_thread == std::this_thread::get_id(), c.on_caller_thread) << label;
  }
}

}  // namespace
}  // namespace orvelle::bridge
