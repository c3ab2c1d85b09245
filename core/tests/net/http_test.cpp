// The HTTP client against a loopback server.
#include "net/http.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "net/curl_library.h"
#include "support/endless_server.h"
#include "support/http_server.h"
#include "support/stalling_server.h"
#include "support/temp_home.h"

namespace orvelle::net {
namespace {

using test::CannedReply;
using test::HttpServer;
using test::SeenRequest;
using namespace std::chrono_literals;

// The tests drive http_send and http_download against servers on loopback, most of which choose a
// canned reply by request path, and check the result and, where it matters, the request the server
// recorded. A failed result from http_send means that no complete answer arrived in time, so a 404
// counts as a success there, while http_download also fails on statuses such as 300 and 404. The
// last two tests cover the loading of libcurl. The one that selects an absent library runs in a
// child process, because the library is opened once per process.
TEST(HttpSend, SendsMethodHeadersInOrderAndBody) {
  HttpServer server([](const SeenRequest& r) {
    CannedReply c;
    c.status = r.path() == "/missing" ? 404 : 200;
    c.headers = {{"X-Answer", "42"}};
    c.body = "{\"ok\":true}";
    return c;
  });
  HttpRequest req;
  req.method = "PUT";
  // The target already holds an escape, "%2F", and the server must see it unchanged: decoding it
  // to "/" or escaping the percent sign again would both fail the comparison below.
  req.url = server.base_url() + "/tasks?type=realtime&x=%2F";
  // The names run in reverse alphabetical order and in mixed case, so a client that sorted or
  // lower-cased them would be noticed.
  req.headers = {{"x-acs-date", "2026-12-19T00:00:00Z"}, {"content-type", "application/json"}, {"Authorization", "a"}};
  req.body = "{\"a\":1}";
  auto res = http_send(req);
  ASSERT_TRUE(res) << res.error().report();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"ok\":true}");
  bool found = false;
  for (auto& [k, v] : res->headers) found = found || (k == "X-Answer" && v == "42");
  EXPECT_TRUE(found);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/tasks?type=realtime&x=%2F");
  EXPECT_EQ(seen[0].body, "{\"a\":1}");
  // libcurl can add Expect and Accept on its own. Neither was set by the caller, so neither may
  // reach the server.
  EXPECT_FALSE(seen[0].header("Expect"));
  EXPECT_FALSE(seen[0].header("Accept"));
  // Our headers keep their order.
  std::vector<std::string> names;
  // The request also carries headers that the client needs for itself, such as Host, so the order
  // is compared for these three names alone.
  for (auto& [k, v] : seen[0].headers)
    if (k == "x-acs-date" || k == "content-type" || k == "Authorization") names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"x-acs-date", "content-type", "Authorization"}));

  req.url = server.base_url() + "/missing";
  res = http_send(req);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404) << "an HTTP error status is still an answer";
}

TEST(HttpSend, FailsWithinItsTimeLimitsAndOnCancel) {
  HttpServer server([](const SeenRequest&) {
    CannedReply c;
    // Three seconds is far beyond the 200 ms limit and well within the 30 s one, so the first
    // request can only end by timeout and the second only by the cancel flag or, if that were
    // ignored, by a normal reply.
    c.delay = 3s;
    return c;
  });
  HttpRequest req;
  req.url = server.base_url() + "/slow";
  req.total_timeout = 200ms;
  auto res = http_send(req);
  ASSERT_FALSE(res);
  // The missing first letter lets the search match both "Timeout" and "timeout".
  EXPECT_NE(res.error().message().find("imeout"), std::string::npos) << res.error().message();

  std::atomic<bool> cancel{false};
  req.total_timeout = 30s;
  req.cancel = &cancel;
  std::thread t([&] {
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  res = http_send(req);
  // The join comes before the assertion: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable would terminate the process.
  t.join();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "request cancelled");

  // Nothing listens on a closed port.
  HttpRequest closed;
  {
    // This server lives just long enough to supply a port number. It is destroyed at the end of
    // the block, and the URL outlives it.
    HttpServer gone([](const SeenRequest&) { return CannedReply{}; });
    closed.url = gone.base_url() + "/";
  }
  res = http_send(closed);
  ASSERT_FALSE(res);
}

TEST(HttpSend, TellsWhetherTheAnswerHadBegunWhenItFailed) {
  HttpServer server([](const SeenRequest& r) {
    CannedReply c;
    c.body = std::string(5000, 'x');
    if (r.path() == "/cut") c.truncate_at = 100;
    if (r.path() == "/drop") c.drop = true;
    return c;
  });
  // A body cut at 100 of its 5000 bytes is a failure after the answer had begun; a dropped
  // connection is a failure before it.
  struct Case {
    const char* path;
    bool ok, answered;
  };
  for (const Case& c : {Case{"/whole", true, true}, Case{"/cut", false, true}, Case{"/drop", false, false}}) {
    // The flag starts as the opposite of the expected value, so http_send has to write it in both
    // directions. For "/drop" it must clear a true.
    bool answered = !c.answered;
    HttpRequest req;
    req.url = server.base_url() + c.path;
    req.answered = &answered;
    auto res = http_send(req);
    EXPECT_EQ(res.ok(), c.ok) << c.path;
    EXPECT_EQ(answered, c.answered) << c.path;
  }
}

// An answer past the limit ends the request as soon as that is known, and nothing of it is kept:
// the peak memory grows by less than twice the limit; one that trickles ends at the deadline.
TEST(HttpSend, AnAnswerPastItsLimitFailsAndIsNotKept) {
  constexpr uint64_t kLimit = 1 << 20;
  // The limit is inclusive: 1048576 bytes pass and 1048577 fail.
  HttpServer fixed([&](const SeenRequest& r) {
    CannedReply c;
    c.body = std::string(r.path() == "/at" ? kLimit : kLimit + 1, 'a');
    return c;
  });
  HttpRequest req;
  req.max_body_bytes = kLimit;
  req.url = fixed.base_url() + "/at";
  auto at = http_send(req);
  ASSERT_TRUE(at) << at.error().report();
  EXPECT_EQ(at->body.size(), kLimit);
  req.url = fixed.base_url() + "/over";
  auto over = http_send(req);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "answer larger than 1048576 bytes");

  using Body = test::EndlessServer::Body;
  // The first two bodies run into the size limit. The trickling one stays below it for the whole
  // 700 ms, so the deadline has to end it.
  const struct {
    Body body;
    const char* failure;  // the start of the message
  } cases[] = {
      {Body::Declared, "answer larger than 1048576 bytes"},
      {Body::Undeclared, "answer larger than 1048576 bytes"},
      {Body::Trickle, "Timeout was reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.body));
    test::EndlessServer server(c.body);
    req.url = server.base_url() + "/endless";
    req.total_timeout = 700ms;
    // The peak is compared only if the restart succeeded; otherwise it could still include memory
    // used earlier in the process.
    const bool restarted = test::PeakMemory::restart();
    // The baseline is taken after the server exists and just before the request, so the server's
    // setup is not counted as growth.
    const int64_t before = test::PeakMemory::resident_bytes();
    const auto started = std::chrono::steady_clock::now();
    auto res = http_send(req);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(res);
    // rfind with position 0 is a starts-with test, which leaves room for details after the fixed
    // text.
    EXPECT_EQ(res.error().message().rfind(c.failure, 0), 0u) << res.error().message();
    EXPECT_LT(took, 3s);
    if (restarted) {
      EXPECT_LT(test::PeakMemory::peak_bytes() - before, int64_t(2 * kLimit));
    }
  }
}

TEST(HttpDownload, WritesTheBodyAndRefusesBadAnswers) {
  test::TempHome home;
  const std::string big(300'000, 'm');
  HttpServer server([&](const SeenRequest& r) {
    CannedReply c;
    if (r.path() == "/model.onnx") {
      c.body = big;
    } else if (r.path() == "/redirect") {
      c.status = 302;
      // The target is a bare path, which the client has to resolve against the address of the
      // server.
      c.headers = {{"Location", "/model.onnx"}};
    } else if (r.path() == "/choices") {
      c.status = 300;  // a redirect status without a target
      c.body = "pick one";
    } else if (r.path() == "/truncated") {
      c.body = big;
      c.truncate_at = 1000;
    } else {
      c.status = 404;
      c.body = "nope";
    }
    return c;
  });
  const auto dest = home.path() / "out.bin";
  // The file is opened anew on each call, so each check sees what the latest download left there.
  auto read = [&] {
    std::ifstream f(dest, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  ASSERT_TRUE(http_download(server.base_url() + "/model.onnx", dest));
  EXPECT_EQ(read(), big);
  ASSERT_TRUE(http_download(server.base_url() + "/redirect", dest));
  EXPECT_EQ(read().size(), big.size());

  EXPECT_FALSE(http_download(server.base_url() + "/missing", dest));
  auto choices = http_download(server.base_url() + "/choices", dest);
  ASSERT_FALSE(choices);
  // Status 300 without a Location gives nothing to follow. Its body, "pick one", must not pass for
  // the requested file.
  EXPECT_EQ(choices.error().message(), "HTTP status 300");
  EXPECT_FALSE(http_download(server.base_url() + "/truncated", dest));
  DownloadLimits small;
  small.max_bytes = 1000;
  auto r = http_download(server.base_url() + "/model.onnx", dest, small);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "download larger than 1000 bytes");
  // The parent folder does not exist, and the download reports that as a failure instead of
  // creating it.
  EXPECT_FALSE(http_download(server.base_url() + "/model.onnx", home.path() / "no-such-dir" / "x"));
}

TEST(HttpDownload, AServerThatAcceptsAndNeverAnswersEndsAtTheLowSpeedLimit) {
  test::TempHome home;
  test::StallingServer server;
  DownloadLimits limits;
  limits.low_speed_time = 1s;  // the default total limit (30 minutes) stays
  const auto started = std::chrono::steady_clock::now();
  auto r = http_download(server.base_url() + "/model.onnx", home.path() / "out.bin", limits);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("Timeout was reached", 0), 0u) << r.error().message();
  // The lower bound shows that the client really waited for the low-speed limit and was not simply
  // refused; 900 ms leaves some slack below the 1 s setting.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 10s);
  // One connection means that the timeout was not followed by a silent retry.
  EXPECT_EQ(server.connections(), 1);
}

// libcurl is opened on the first request: a file that is not the library is an error naming
// it, and without the library both calls fail with that error (in a child that chooses the
// file before its first request).
TEST(CurlLibrary, AFileThatIsNotTheLibraryIsAnErrorNamingIt) {
  // The first file cannot be loaded at all. The second loads, being the maths library, but lacks
  // the first curl function looked up.
  struct Case {
    const char* file;
    const char* cause;
  } cases[] = {
      {"libcurl-nowhere.so", "libcurl-nowhere.so: cannot open shared object file"},
      {"libm.so.6", "libm.so.6 has no curl_global_init"},
  };
  for (const Case& c : cases) {
    auto api = open_curl_library(c.file);
    ASSERT_FALSE(api) << c.file;
    EXPECT_EQ(api.error().message(), "open libcurl") << c.file;
    ASSERT_EQ(api.error().causes().size(), 1u) << c.file;
    EXPECT_NE(api.error().causes()[0].find(c.cause), std::string::npos) << api.error().report();
  }
  // The failed opens above leave nothing behind: the shared copy for the process still opens
  // normally.
  auto api = curl_api();
  ASSERT_TRUE(api) << api.error().report();
  EXPECT_EQ(*curl_api(), *api) << "opened once for the process";
}

TEST(CurlLibraryDeathTest, WithoutTheLibraryRequestsFailWithItsError) {
  // In this style the child runs the test program afresh, so no earlier request can have opened
  // libcurl before use_curl_library names the file.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The checks run in the child, where a failed expectation would not reach the parent, so they
  // are folded into the exit code: 0 if both calls gave the library's error.
  EXPECT_EXIT(
      {
        use_curl_library("libcurl-nowhere.so");
        HttpRequest req;
        req.url = "http://127.0.0.1:9/";
        auto sent = http_send(req);
        test::TempHome home;
        auto fetched = http_download("http://127.0.0.1:9/", home.path() / "f");
        const bool ok = !sent && sent.error().message() == "open libcurl" && !fetched &&
                        fetched.error().message() == "open libcurl";
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvelle::net
