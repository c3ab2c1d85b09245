// The update check against a loopback feed, and the version comparison.
#include "webhook/update_check.h"

#include <gtest/gtest.h>

#include "http_test_server.h"
#include "net/net_errors.h"
#include "test_support.h"
#include "kept_limits.h"

using namespace parlivo;
using namespace parlivo::testing;
using namespace std::chrono_literals;

namespace {

TEST(VersionCompareTest, AgainstTheRunningVersion) {
  // The rows fit a comparison of three numeric parts with 1.0.0, where a missing or unreadable
  // part counts as 0. So "1.0.1-beta" reads as 1.0.0 and is equal, "v2.0.0" reads as 0.0.0 and is
  // older, "1..1" reads as 1.0.1 and is newer, and a fourth part is ignored.
  const QList<QPair<QString, int>> cases{
      {"1.0.1", 1},      {"1.1", 1},     {"2", 1},      {"1.0.0", 0},   {"1.0.0.9", 0}, {"1.0", 0},
      {"1", 0},          {"v2.0.0", -1}, {"0.9.9", -1}, {"1.0.-1", -1}, {"", -1},       {"x.y.z", -1},
      {"1.0.1-beta", 0}, {"10.0.0", 1},  {"1..1", 1},   {"+1.0.1", 1},
  };
  for (const auto& [version, sign] : cases) {
    const int r = _cmp(version);
    // Only the sign is compared, so _cmp may return any positive or negative number.
    EXPECT_EQ((r > 0) - (r < 0), sign) << version.toStdString();
  }
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  // Declared first, so it is built from updateLimits before the constructor body overwrites them.
  KeptLimits keptLimits_{updateLimits};
  UpdateCheckTest() : feed_("ORVELLE_UPDATE_URL", (server_.baseUrl() + "/feed/update.json?channel=stable").toUtf8()) {
    updateLimits = {2000ms, 300ms, 10000ms, kMiB};
  }

  // Must stay above feed_: members are built in the order of declaration, and feed_ needs the
  // server's address.
  HttpTestServer server_;
  ScopedEnvVar feed_;
};

TEST_F(UpdateCheckTest, ANewerVersionWithItsPage) {
  server_.answer("GET", "/feed/update.json",
                 ScriptedAnswer::json(200, R"({"version":"1.2.0","url":"https://parlivo.test/dl","notes":"修复"})"));
  const auto info = await(checkForUpdate());
  ASSERT_TRUE(info.has_value());
  // The feed also carries notes, but the expected value holds just the version and the page.
  EXPECT_EQ(*info, (UpdateInfo{"1.2.0", "https://parlivo.test/dl"}));
  ASSERT_EQ(server_.requests().size(), 1);
  EXPECT_EQ(server_.requests()[0].method, "GET");
  EXPECT_EQ(server_.requests()[0].target, "/feed/update.json?channel=stable");  // used as it stands
}

TEST_F(UpdateCheckTest, NoUpdate) {
  // In turn: the same version, a difference in the ignored fourth part, no page, an empty page, no
  // version, and an older version. The null notes of the last are accepted, while a number there
  // is a format error in the next test.
  for (const char* feed : {R"({"version":"1.0.0","url":"https://d"})", R"({"version":"1.0.0.9","url":"https://d"})",
                           R"({"version":"9.0.0"})", R"({"version":"9.0.0","url":""})", R"({"url":"https://d"})",
                           R"({"version":"0.1","url":"https://d","notes":null})"}) {
    SCOPED_TRACE(feed);
    server_.answerOnce("GET", "/feed/update.json", ScriptedAnswer::json(200, feed));
    EXPECT_FALSE(await(checkForUpdate()).has_value());
  }
}

TEST_F(UpdateCheckTest, FailuresReachTheCaller) {
  server_.answerOnce("GET", "/feed/update.json", ScriptedAnswer::json(404, "{}"));
  try {
    await(checkForUpdate());
    ADD_FAILURE();
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "HTTP 404");
  }
  // All come with status 200, so the content alone must cause the error: no JSON, no object at the
  // top, and a member of the wrong type.
  for (const char* feed : {"not json", "[1]", R"({"version":"2","url":"u","notes":5})", R"({"version":2,"url":"u"})"}) {
    SCOPED_TRACE(feed);
    server_.answerOnce("GET", "/feed/update.json", ScriptedAnswer::json(200, feed));
    EXPECT_THROW(await(checkForUpdate()), FormatError);
  }
  // A server that accepts the request and never answers must end in a NetworkError through the
  // fixture's short limits.
  ScriptedAnswer hang;
  hang.hang = true;
  server_.answerOnce("GET", "/feed/update.json", hang);
  EXPECT_THROW(await(checkForUpdate()), NetworkError);
}

}  // namespace
