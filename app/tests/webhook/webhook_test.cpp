// The webhook push against loopback servers: a Feishu-like bot reached under its own host name
// and a plain service; the message forms and the answer checks.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "http_test_server.h"
#include "net/net_errors.h"
#include "parlivo/log.h"
#include "prefs/preferences_error.h"
#include "test_support.h"
#include "webhook/webhook_push.h"
#include "kept_limits.h"

using namespace parlivo;
using namespace parlivo::testing;
using namespace std::chrono_literals;

namespace {

// The log check below looks for the "token-value" at the end of this path; change both together,
// or that check passes without testing anything.
const QByteArray kHookPath = "/open-apis/bot/v2/hook/0d7c-token-value";

// The push picks the message form by host name, so the Feishu names are mapped to loopback: the
// code sees the real host while the connection ends at server_.
class WebhookTest : public ::testing::Test {
 protected:
  KeptLimits keptLimits_{webhookLimits};
  WebhookTest() {
    mapHostForTests("open.feishu.cn", "127.0.0.1");
    mapHostForTests("open.larksuite.com", "127.0.0.1");
    webhookLimits = {2000ms, 300ms, 10000ms, kMiB};
  }
  // The mappings are set through a free function and are not held by the fixture, so they have to
  // be cleared here to keep them from later tests.
  ~WebhookTest() override { clearHostMappings(); }
  QString feishuAddress(const char* host = "open.feishu.cn") const {
    return QStringLiteral("http://%1:%2%3").arg(host).arg(server_.port()).arg(QString::fromUtf8(kHookPath));
  }
  // The push's failure message, or "" when it succeeded.
  QString push(const QString& address, const QString& text) {
    try {
      await(pushWebhook(address, text));
      return {};
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
  }

  HttpTestServer server_;
};

TEST_F(WebhookTest, AFeishuBotGetsItsMessageForm) {
  for (const char* host : {"open.feishu.cn", "open.larksuite.com"}) {
    SCOPED_TRACE(host);
    server_.answerOnce("POST", kHookPath, ScriptedAnswer::json(200, R"({"code":0,"msg":"success","data":{}})"));
    // In place before the push, so that the lines written during it are caught.
    LogCapture log;
    // The blanks and the line break around the address must be trimmed before it is parsed.
    EXPECT_EQ(push("  " + feishuAddress(host) + " \n", "# 会议\n\"内容\""), "");
    const RecordedRequest& r = server_.requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, kHookPath);
    // The mapping may change only where the connection goes; the Host header still has to carry
    // the bot's own name and the port.
    EXPECT_EQ(r.header("Host"), QByteArray(host) + ":" + QByteArray::number(server_.port()));
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    // Compared byte for byte, so the order of the members counts. In the raw string \n and \" are
    // JSON escapes, while the Chinese text goes out as plain UTF-8.
    EXPECT_EQ(r.body, QByteArray(R"({"msg_type":"text","content":{"text":"# 会议\n\"内容\""}})"));
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains("token-value"));
  }
}

TEST_F(WebhookTest, TheFeishuAnswerIsReadAsJson) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    QString failure;
  };
  // An HTTP error fails by its status; otherwise a top-level code that is present must be the
  // number 0, or the whole answer becomes the message. The row with a blank and the nested one
  // rule out a plain text search: looking for "code":0 would miss the first and wrongly accept
  // {"code":9499,"data":{"code":0}}.
  const Case cases[] = {
      {"code 0", ScriptedAnswer::json(200, R"({"code":0,"msg":"ok"})"), ""},
      {"code 0 written with a blank", ScriptedAnswer::json(200, R"({"code": 0, "msg": "ok"})"), ""},
      {"a non-zero code", ScriptedAnswer::json(200, R"({"code":19001,"msg":"param invalid"})"),
       R"(Webhook 返回：{"code":19001,"msg":"param invalid"})"},
      {"a zero code nested under a non-zero one", ScriptedAnswer::json(200, R"({"code":9499,"data":{"code":0}})"),
       R"(Webhook 返回：{"code":9499,"data":{"code":0}})"},
      {"a code that is not a number", ScriptedAnswer::json(200, R"({"code":"0"})"), R"(Webhook 返回：{"code":"0"})"},
      {"no code member", ScriptedAnswer::json(200, R"({"StatusCode":0,"msg":"success"})"), ""},
      {"not JSON: the status decides", ScriptedAnswer::text(200, "ok \"code\":1"), ""},
      {"an HTTP error", ScriptedAnswer::text(500, "busy"), "HTTP 500: busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.answerOnce("POST", kHookPath, c.answer);
    EXPECT_EQ(push(feishuAddress(), "x"), c.failure);
  }
}

TEST_F(WebhookTest, AnotherServiceGetsTextAndOnlyItsStatusCounts) {
  // From a Feishu host this code 1 would be a failure; here the 200 alone makes the push succeed.
  server_.answer("POST", "/services/T000/B000/XXXX", ScriptedAnswer::json(200, R"({"code":1,"ok":false})"));
  EXPECT_EQ(push(server_.baseUrl() + "/services/T000/B000/XXXX", "hello"), "");
  EXPECT_EQ(server_.requests().back().body, QByteArray(R"({"text":"hello"})"));
  // The single answer goes ahead of the standing one set above, so the same address now fails.
  server_.answerOnce("POST", "/services/T000/B000/XXXX", ScriptedAnswer::text(404, "no_service"));
  EXPECT_EQ(push(server_.baseUrl() + "/services/T000/B000/XXXX", "hello"), "HTTP 404: no_service");
}

TEST_F(WebhookTest, AddressErrorsComeBeforeAnyConnection) {
  for (const QString& address : {QString(""), QString("   ")}) {
    try {
      // Called directly and not through push(), which would reduce the exception to its text and
      // lose the type checked here.
      await(pushWebhook(address, "x"));
      ADD_FAILURE();
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "未设置 Webhook 地址（设置 → 推送 Webhook）");
    }
  }
  // One address without a scheme, two without a host, and one with an empty scheme. Each gets the
  // same message, which differs from the one for a blank address.
  for (const char* address : {"open.feishu.cn/open-apis/bot/v2/hook/abc", "https://", "http:///path", "://x"}) {
    SCOPED_TRACE(address);
    try {
      await(pushWebhook(address, "x"));
      ADD_FAILURE();
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "Webhook 地址无效");
    }
  }
  // Proves that the addresses were turned down before anything was sent.
  EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(WebhookTest, ATimeOutFails) {
  ScriptedAnswer hang;
  hang.hang = true;
  server_.answer("POST", kHookPath, hang);
  // The server holds the request open, so only the limits set in the fixture end the wait.
  EXPECT_THROW(await(pushWebhook(feishuAddress(), "x")), NetworkError);
}

TEST(WebhookPreferenceTest, TheAddressIsStoredTrimmedAndReadAsStored) {
  FakePreferences prefs;
  EXPECT_EQ(loadWebhook(prefs), "");
  saveWebhook(prefs, "  https://open.feishu.cn/open-apis/bot/v2/hook/x \n");
  EXPECT_EQ(prefs.values.value("ov-webhook").toString(), "https://open.feishu.cn/open-apis/bot/v2/hook/x");
  // Written past saveWebhook to show that loading does not trim; the push trims the address
  // itself, so a value stored with blanks still works.
  prefs.values.insert("ov-webhook", " as stored ");
  EXPECT_EQ(loadWebhook(prefs), " as stored ");
  // A failed write must reach the caller and not pass for a saved address.
  prefs.failWrites = true;
  EXPECT_THROW(saveWebhook(prefs, "x"), PreferencesWriteError);
}

}  // namespace
