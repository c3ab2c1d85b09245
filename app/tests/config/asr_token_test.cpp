// Temporary credentials against a loopback back-end, kept in the credentials file: the fetch,
// the record's rules, and `ensure` at the 300 s and expiry edges.
#include "config/asr_token.h"

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "fake_clock.h"
#include "http_test_server.h"
#include "parlivo/log.h"
#include "kept_limits.h"

using namespace parlivo;
using namespace parlivo::testing;
using namespace std::chrono_literals;

namespace {

// Runs the token service against a local HTTP server that plays the back-end, with a file for the
// credentials and a clock moved by hand. A test puts an entry in the store or scripts an answer,
// calls `_fetch`, `ensure` or `cached`, then checks the returned token, the requests the server
// saw or the stored text. Members are built in declaration order and rely on it: `server_` comes
// before `backend_`, which takes its address, and `store_` and `clock_` come before `service_`,
// which is given both.
class AsrTokenTest : public ConfigFixture {
 protected:
  // Built before the constructor body runs, so it is handed the static limits while they still
  // have their earlier values.
  KeptLimits keptLimits_{AsrTokenService::limits};
  AsrTokenTest() : backend_("ORVELLE_CONFIG_URL", (server_.baseUrl() + "/").toUtf8()), service_(store_, clock_) {
    // The limits belong to the class, not to `service_`, so the assignment reaches any other
    // service object in the process as well.
    AsrTokenService::limits = {2000ms, 300ms, 10000ms, kMiB};
  }

  // Key order and spacing matter: tests compare this text byte for byte with the entry stored
  // after a fetch.
  QByteArray tokenJson(qint64 expiration, const char* id = "STS.ID") const {
    return QByteArray(R"({"accessKeyId":")") + id +
           R"(","accessKeySecret":"SECRET-VALUE","securityToken":"SECURITY-TOKEN-VALUE","expiration":)" +
           QByteArray::number(expiration) + "}";
  }
  // Writes through the store directly, so the service has no part in it. A failed ASSERT_TRUE
  // leaves this helper but not the calling test.
  void storeToken(qint64 expiration, const char* id) {
    ASSERT_TRUE(await(store_.write(AsrTokenService::kEntryName, QString::fromUtf8(tokenJson(expiration, id)))));
  }
  std::optional<QString> storedText() { return await(store_.read(AsrTokenService::kEntryName)); }

  HttpTestServer server_;
  ScopedEnvVar backend_;
  FakeClock clock_;
  FileCredentialStore store_;
  AsrTokenService service_;
};

TEST_F(AsrTokenTest, AFetchedTokenIsStoredAndReturned) {
  const qint64 expiration = clock_.nowEpochMs() + 3'600'000;
  server_.answer("GET", "/api/asr-token", ScriptedAnswer::json(200, tokenJson(expiration)));
  LogCapture log;
  // `_fetch` goes straight to the back-end; the reuse of stored credentials is tested through
  // `ensure`.
  const AsrTokenResult result = await(service_._fetch());
  ASSERT_TRUE(result.token.has_value());
  EXPECT_EQ(result.token->accessKeyId, "STS.ID");
  EXPECT_EQ(result.token->accessKeySecret, "SECRET-VALUE");
  EXPECT_EQ(result.token->securityToken, "SECURITY-TOKEN-VALUE");
  EXPECT_EQ(result.token->expiration, expiration);

  ASSERT_EQ(server_.requests().size(), 1);
  EXPECT_EQ(server_.requests()[0].method, "GET");
  EXPECT_EQ(server_.requests()[0].target, "/api/asr-token");
  EXPECT_EQ(storedText(), QString::fromUtf8(tokenJson(expiration)));
  EXPECT_EQ(modeOf(store_.path()), 0600);
  for (const QString& line : log.lines()) {
    EXPECT_FALSE(line.contains("SECRET-VALUE"));
    EXPECT_FALSE(line.contains("SECURITY-TOKEN-VALUE"));
  }
}

TEST_F(AsrTokenTest, AnswersThatGiveNoCredentialsLeaveTheStoredEntry) {
  // Still valid for a second, so a `_fetch` that fell back on the store would return it and fail
  // the check below.
  storeToken(clock_.nowEpochMs() + 1000, "OLD");
  const QString before = *storedText();
  ScriptedAnswer hang;
  hang.hang = true;
  // The 403 case carries a complete record that expires far ahead, so the status alone has to
  // refuse it.
  const QList<QPair<const char*, ScriptedAnswer>> cases{
      {"no security token",
       ScriptedAnswer::json(200, R"({"accessKeyId":"A","accessKeySecret":"B","expiration":99999999999999})")},
      {"expiration 0",
       ScriptedAnswer::json(200, R"({"accessKeyId":"A","accessKeySecret":"B","securityToken":"C","expiration":0})")},
      {"empty key id",
       ScriptedAnswer::json(200, R"({"accessKeyId":"","accessKeySecret":"B","securityToken":"C","expiration":5})")},
      {"a number where a text belongs",
       ScriptedAnswer::json(200, R"({"accessKeyId":1,"accessKeySecret":"B","securityToken":"C","expiration":5})")},
      {"status 403", ScriptedAnswer::json(403, tokenJson(99999999999999))},
      {"not JSON", ScriptedAnswer::text(200, "denied")},
      {"no answer in time", hang},
  };
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(name);
    server_.answerOnce("GET", "/api/asr-token", answer);
    EXPECT_FALSE(await(service_._fetch()).token.has_value());
    EXPECT_EQ(storedText(), before);
  }
}

TEST_F(AsrTokenTest, TheRecordsJsonForm) {
  // The fraction is cut off, not rounded: 1700000000123.9 becomes 1700000000123, and `toJson`
  // writes it back as a whole number.
  const auto t = AsrToken::fromJson(
      Json::parse(R"({"accessKeyId":"A","accessKeySecret":"B","securityToken":"C","expiration":1700000000123.9})"));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->expiration, 1700000000123);
  EXPECT_EQ(t->toJson().dump(),
            R"({"accessKeyId":"A","accessKeySecret":"B","securityToken":"C","expiration":1700000000123})");
  EXPECT_FALSE(AsrToken::fromJson(Json::parse(R"({"accessKeyId":"A","accessKeySecret":"B","securityToken":"C"})")));
  // A missing expiration gives an empty result, but one of the wrong type throws, so callers have
  // two outcomes to handle.
  EXPECT_THROW(AsrToken::fromJson(Json::parse(R"({"expiration":"soon"})")), ConfigTypeError);

  AsrToken token{"A", "B", "C", clock_.nowEpochMs() + 300'000};
  // The margin is added to the present: now + 299'999 is before now + 300'000, while a margin of
  // 300'000 lands on the expiration itself and fails.
  EXPECT_TRUE(token.validFor(299'999ms, clock_));
  EXPECT_FALSE(token.validFor(300'000ms, clock_));  // strictly before the expiration
  EXPECT_TRUE(token.validFor(0ms, clock_));
}

TEST_F(AsrTokenTest, EnsureReusesStoredCredentialsWithMoreThanFiveMinutesLeft) {
  // One millisecond above the 300'000 ms margin, the smallest whole remainder that is reused
  // without a request.
  storeToken(clock_.nowEpochMs() + 300'001, "STORED");
  const AsrTokenResult result = await(service_.ensure());
  ASSERT_TRUE(result.token.has_value());
  EXPECT_EQ(result.token->accessKeyId, "STORED");
  EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(AsrTokenTest, ExactlyFiveMinutesLeftFetchesAndAFailedFetchStillHandsThemOut) {
  storeToken(clock_.nowEpochMs() + 300'000, "STORED");
  // Stays in place for repeated requests, so the three `ensure` calls in this test all meet a
  // failed fetch.
  server_.answer("GET", "/api/asr-token", ScriptedAnswer::json(500, "{}"));
  AsrTokenResult result = await(service_.ensure());
  EXPECT_EQ(server_.requests().size(), 1);
  ASSERT_TRUE(result.token.has_value());
  EXPECT_EQ(result.token->accessKeyId, "STORED");

  // Until they expire.
  clock_.advance(299'999ms);
  // One millisecond is left here, so the stored token is still handed out after another failed
  // fetch.
  result = await(service_.ensure());
  ASSERT_TRUE(result.token.has_value());
  clock_.advance(1ms);
  // With nothing left the expiration equals the present, which no longer counts as valid, so the
  // fallback ends as well.
  EXPECT_FALSE(await(service_.ensure()).token.has_value());
  EXPECT_EQ(server_.requests().size(), 3);
  EXPECT_TRUE(storedText().has_value());  // expired ones are kept
}

TEST_F(AsrTokenTest, EnsureReplacesStaleCredentialsWithFetchedOnes) {
  storeToken(clock_.nowEpochMs() + 1000, "STALE");
  const qint64 expiration = clock_.nowEpochMs() + 3'600'000;
  server_.answer("GET", "/api/asr-token", ScriptedAnswer::json(200, tokenJson(expiration, "FRESH")));
  const AsrTokenResult result = await(service_.ensure());
  ASSERT_TRUE(result.token.has_value());
  EXPECT_EQ(result.token->accessKeyId, "FRESH");
  EXPECT_EQ(storedText(), QString::fromUtf8(tokenJson(expiration, "FRESH")));
}

TEST_F(AsrTokenTest, NothingStoredAndNoBackEndGivesNone) {
  // Overrides the fixture's address for this test. Plain http to a host that is not loopback is
  // refused, so nothing is sent.
  ScopedEnvVar url("ORVELLE_CONFIG_URL", QByteArray("http://backend.example.com"));
  EXPECT_FALSE(await(service_.ensure()).token.has_value());
  EXPECT_TRUE(server_.requests().isEmpty());
  // A stored entry that is not a record reads as none.
  ASSERT_TRUE(await(store_.write(AsrTokenService::kEntryName, "not json")));
  EXPECT_FALSE(await(service_.cached()).has_value());
}

}  // namespace
