// The OpenAPI mock refuses requests that the service would refuse: a mock that accepted
// anything would prove nothing about the requests the core sends.
#include <gtest/gtest.h>

#include <functional>

#include "net/http.h"
#include "tingwu/mock/openapi_mock.h"
#include "tingwu/openapi.h"

namespace orvelle::tingwu {
namespace {

using test::tingwu::Call;
using test::tingwu::OpenApiMock;

// Builds a stop request with the core's own signing code and leaves nonce and date to the caller,
// so a test can repeat or age them and still get a matching signature. The action is CreateTask
// because a stop differs from a creation only in its query.
net::HttpRequest stop_request(const OpenApiMock& mock, const Credentials& creds, const std::string& body,
                              const std::string& nonce, const std::string& date) {
  auto ep = endpoint_from_pattern(mock.endpoint(), "cn-beijing");
  const SignedCall call{
      "PUT", "/openapi/tingwu/v2/tasks", {{"operation", "stop"}, {"type", "realtime"}}, "CreateTask", body};
  auto req = signed_request(*ep, call, creds, date, nonce);
  return *req;
}

// Gives a date inside the mock's window of 15 minutes.
std::string now_date() { return request_date(std::chrono::system_clock::now()); }

// Signs a correct stop request for each case, damages it afterwards and looks for the matching
// problem. The untouched case shows that the problems come from the damage and not from the
// request itself.
TEST(OpenApiMock, AcceptsACorrectRequestAndCatchesEachFault) {
  const Credentials creds{"AKID", "the-secret", "sts-token"};
  const std::string body = "{\"Input\":{\"TaskId\":\"t1\"}}";
  struct Case {
    std::string name;
    std::function<void(net::HttpRequest&)> tamper;
    std::string problem;  // the start of a problem the mock must report; empty: none
    int status;
  };
  // The token cases change the last header, so they depend on the core sending
  // x-acs-security-token last. The extra slash in the final case makes the path match no call,
  // hence 404 where the others get 400.
  const Case cases[] = {
      {"correct", [](net::HttpRequest&) {}, "", 400},  // well-formed; the task is unknown to the mock
      {"body changed after signing", [](net::HttpRequest& r) { r.body = "{\"Input\":{\"TaskId\":\"t2\"}}"; },
       "x-acs-content-sha256 is not the body's hash", 400},
      {"headers swapped", [](net::HttpRequest& r) { std::swap(r.headers[1], r.headers[2]); },
       "protocol headers in wrong order", 400},
      {"token left out", [](net::HttpRequest& r) { r.headers.pop_back(); }, "protocol headers in wrong order", 400},
      {"wrong token", [](net::HttpRequest& r) { r.headers.back().second = "other"; }, "SignatureDoesNotMatch", 400},
      {"query unsorted in the URL",
       [](net::HttpRequest& r) { r.url.replace(r.url.find('?'), std::string::npos, "?type=realtime&operation=stop"); },
       "query is type=realtime&operation=stop", 400},
      {"path changed", [](net::HttpRequest& r) { r.url.replace(r.url.find("/tasks"), 6, "/tasks/"); }, "no such call",
       404},
  };
  for (const auto& c : cases) {
    // A new mock for each case keeps the records down to that one request.
    OpenApiMock mock({"AKID", "the-secret", "sts-token"});
    net::HttpRequest req = stop_request(mock, creds, body, *new_nonce(), now_date());
    c.tamper(req);
    auto res = net::http_send(req);
    // Stops the test when no response came, since the lines below read it.
    ASSERT_TRUE(res) << c.name;
    // The status alone proves little, as an unknown task and a refused request both give 400; the
    // recorded problems tell them apart.
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    const auto problems = mock.problems();
    if (c.problem.empty()) {
      EXPECT_TRUE(problems.empty()) << c.name << ": " << problems.front();
      // This text comes from own_answer(), so finding it shows that the request got through all
      // the checks.
      EXPECT_NE(res->body.find("TaskId does not exist"), std::string::npos) << res->body;
    } else {
      bool found = false;
      // Searches inside the text because problems() puts a label such as "StopTask #0: " in front,
      // and looks at all entries because one change can cause several. A wrong token, for example,
      // is reported itself before the signature is.
      for (const auto& p : problems) found = found || p.find(c.problem) != std::string::npos;
      EXPECT_TRUE(found) << c.name << ": " << (problems.empty() ? "no problem reported" : problems.front());
    }
  }
}

// Sends four requests to one mock, in a fixed order that the indexes below rely on: correct,
// repeated nonce, old date, wrong secret.
TEST(OpenApiMock, RefusesReusedNoncesStaleDatesWrongSecretsAndAnswersAsTheService) {
  OpenApiMock mock({"AKID", "the-secret", std::nullopt});
  const std::string body = "{\"Input\":{\"TaskId\":\"t1\"}}";
  const std::string nonce = *new_nonce();
  // Uses up the nonce. The mock knows no task t1 and answers with an error, but the request itself
  // has no problems.
  ASSERT_TRUE(net::http_send(stop_request(mock, {"AKID", "the-secret", std::nullopt}, body, nonce, now_date())));
  EXPECT_TRUE(mock.problems().empty());

  auto again = net::http_send(stop_request(mock, {"AKID", "the-secret", std::nullopt}, body, nonce, now_date()));
  // The old date is part of what gets signed, so the signature still matches and the date is what
  // the mock objects to.
  auto stale = net::http_send(
      stop_request(mock, {"AKID", "the-secret", std::nullopt}, body, *new_nonce(), "2020-01-01T00:00:00Z"));
  auto wrong =
      net::http_send(stop_request(mock, {"AKID", "not-the-secret", std::nullopt}, body, *new_nonce(), now_date()));
  const auto calls = mock.calls();
  // Must hold before the records are indexed.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].problems.at(0), "x-acs-signature-nonce was used before");
  EXPECT_EQ(calls[2].problems.at(0), "x-acs-date is more than 15 minutes off: 2020-01-01T00:00:00Z");
  // A wrong secret affects nothing but the signature, so exactly one problem is expected.
  ASSERT_EQ(calls[3].problems.size(), 1u);
  EXPECT_EQ(calls[3].problems[0].rfind("SignatureDoesNotMatch", 0), 0u);
  EXPECT_EQ(wrong->status, 400);
  EXPECT_EQ(test::tingwu::json::parse(wrong->body)["Code"], "SignatureDoesNotMatch");
  // The first request counts although its task is unknown; the other three were refused before
  // their id could be noted, so t1 appears once.
  EXPECT_EQ(mock.stopped_tasks(), std::vector<std::string>{"t1"}) << "only correct stops count";
}

// Compares the mock's helpers with fixed values that do not depend on the core's signing code, so
// an error made in both places would still show.
TEST(OpenApiMock, OwnSignatureCodeMatchesTheDocumentedExample) {
  using namespace test::tingwu;
  // Alibaba Cloud's V3 signature documentation, fixed-parameter example (see signing_test.cpp).
  EXPECT_EQ(mock_canonical_query("RegionId=cn-shanghai&ImageId=win2019_1809_x64_dtc_zh-cn_40G_alibase_20230811.vhd"),
            "ImageId=win2019_1809_x64_dtc_zh-cn_40G_alibase_20230811.vhd&RegionId=cn-shanghai");
  EXPECT_EQ(mock_hmac_sha256_hex("YourAccessKeySecret",
                                 "ACS3-HMAC-SHA256\n7ea06492da5221eba5297e897ce16e55f964061054b7695beedaac1145b1e259"),
            "06563a9e1b43f5dfe96b81484da74bceab24a1d853912eee15083a6f0f3283c0");
  // The two values of b keep their order while a moves to the front, and %2A is decoded and
  // encoded again to the same text.
  EXPECT_EQ(mock_canonical_query("b=%2A&a=x%20y&b=1"), "a=x%20y&b=%2A&b=1");
  // The last character is two bytes in UTF-8 and each is encoded by itself; '~' stays as it is,
  // while '*' and the space do not.
  EXPECT_EQ(mock_percent_encode("a b*~\xC3\xA9"), "a%20b%2A~%C3%A9");
}

}  // namespace
}  // namespace orvelle::tingwu
