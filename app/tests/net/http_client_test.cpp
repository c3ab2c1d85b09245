// The outbound HTTP client against loopback servers: what goes out, what comes back, and each
// of its time-outs.
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "http_test_server.h"
#include "net/net_errors.h"
#include "test_support.h"

using namespace parlivo;
using namespace parlivo::testing;
using namespace std::chrono_literals;

namespace {
// The order is connection, response and total time-out, then the body limit. The total is far
// above either stage, so a slow stage fails under its own limit first.
const HttpLimits kQuick{2000ms, 2000ms, 10000ms, kMiB};
}

TEST(HttpClientTest, SendsTheRequestAsGivenAndReturnsAnyStatus) {
  HttpTestServer server;
  server.answer("POST", "/hook", ScriptedAnswer::json(201, R"({"ok":true})"));
  server.answer("GET", "/missing", ScriptedAnswer::text(404, "nothing here"));
  HttpClient client;

  // Both calls await in turn, so the POST is request 0 and the GET request 1 below. A 404 has to
  // come back as a value like the 201: an exception would leave the test here.
  const HttpResponse posted =
      await(client.post(QUrl(server.baseUrl() + "/hook?x=1"), R"({"a":1})",
                        {{"Content-Type", "application/json; charset=utf-8"}, {"X-Test", "v"}}, kQuick));
  EXPECT_EQ(posted.status, 201);
  EXPECT_EQ(posted.body, R"({"ok":true})");
  const HttpResponse missing = await(client.get(QUrl(server.baseUrl() + "/missing"), kQuick));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "nothing here");

  // ASSERT because the lines below index both entries; with fewer requests they would read past
  // the end.
  ASSERT_EQ(server.requests().size(), 2);
  const RecordedRequest& r = server.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/hook?x=1");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.header("X-Test"), "v");
  // The port is part of the Host header because it isn't the scheme's default, and it is known
  // only once the server listens.
  EXPECT_EQ(r.header("Host"), QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
  EXPECT_EQ(r.body, R"({"a":1})");
  EXPECT_EQ(server.requests()[1].method, "GET");
  EXPECT_TRUE(server.requests()[1].body.isEmpty());
}

TEST(HttpClientTest, MappedHostReachesTheLoopbackServerUnderItsOwnName) {
  HttpTestServer server;
  server.answer("POST", "/open-apis/bot/v2/hook/abc", ScriptedAnswer::json(200, "{}"));
  mapHostForTests("open.feishu.cn", "127.0.0.1");
  HttpClient client;
  // The mapping replaces the address but not the port, so the URL has to name the test server's
  // port itself.
  const QUrl url(QStringLiteral("http://open.feishu.cn:%1/open-apis/bot/v2/hook/abc").arg(server.port()));
  const HttpResponse response = await(client.post(url, "{}", {{"Content-Type", "application/json"}}, kQuick));
  // Cleared before the checks, because a failing ASSERT_EQ returns from the test and would leave
  // the mapping in place.
  clearHostMappings();
  EXPECT_EQ(response.status, 200);
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(server.requests()[0].header("Host"), QByteArray("open.feishu.cn:") + QByteArray::number(server.port()));
}

TEST(HttpClientTest, TheConnectionTimeOutEndsWhenTheRequestIsSent) {
  // An answer slower than the connection time-out but within the response time-out arrives.
  HttpTestServer server;
  ScriptedAnswer slow = ScriptedAnswer::text(200, "late");
  // 600 ms is three times the connection limit of 200 ms and well under the response limit of 3000
  // ms. If the connection timer still ran after sending, it would fire at 200 ms and the await
  // would throw.
  slow.delay = 600ms;
  server.answer("GET", "/slow", slow);
  HttpClient client;
  const HttpResponse response = await(client.get(QUrl(server.baseUrl() + "/slow"), HttpLimits{200ms, 3000ms, 10000ms, kMiB}));
  EXPECT_EQ(response.body, "late");
}

TEST(HttpClientTest, EachStageHasItsTimeOut) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    const char* message;
  };
  ScriptedAnswer hang;
  hang.hang = true;
  ScriptedAnswer stall = ScriptedAnswer::text(200, "body");
  // The status arrives but the body is held back for ten times the 300 ms limit. The same response
  // limit covers both cases; the message tells which wait ran out.
  stall.bodyDelay = 3000ms;
  const Case cases[] = {
      {"no answer", hang, "no answer within 300 ms"},
      {"body stalls", stall, "the answer stalled for 300 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    server.answer("GET", "/x", c.answer);
    HttpClient client;
    // Caught by hand rather than with EXPECT_THROW, so that both the flag and the exact text can
    // be checked.
    try {
      await(client.get(QUrl(server.baseUrl() + "/x"), HttpLimits{2000ms, 300ms, 10000ms, kMiB}));
      FAIL() << "no time-out";
    } catch (const NetworkError& e) {
      EXPECT_TRUE(e.timedOut());
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(HttpClientTest, ATlsHandshakeThatNeverCompletesHitsTheConnectionTimeOut) {
  // A peer that accepts the connection and never speaks: the request can never be sent.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  QList<QTcpSocket*> held;
  // The accepted sockets stay children of the server, which deletes them, so the list needs no
  // clean-up of its own.
  QObject::connect(&silent, &QTcpServer::newConnection, [&] { held.append(silent.nextPendingConnection()); });
  HttpClient client;
  try {
    // TCP connects at once, but the TLS handshake still counts as connecting. The limits differ,
    // 300 ms against 5000 ms, so the message shows which one fired.
    await(client.get(QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(silent.serverPort())),
                     HttpLimits{300ms, 5000ms, 10000ms, kMiB}));
    FAIL() << "no time-out";
  } catch (const NetworkError& e) {
    EXPECT_TRUE(e.timedOut());
    EXPECT_STREQ(e.what(), "connection timed out after 300 ms");
  }
}

TEST(HttpClientTest, ACertificateNobodyVouchesForIsRefused) {
  const QString openssl = QStandardPaths::findExecutable("openssl");
  if (openssl.isEmpty() || !QSslSocket::supportsSsl()) GTEST_SKIP() << "no openssl tool or TLS backend";
  QTemporaryDir dir;
  QProcess gen;
  gen.start(openssl,
            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1", "-keyout", dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
  ASSERT_TRUE(gen.waitForFinished(30000));
  ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
  QFile certFile(dir.filePath("cert.pem")), keyFile(dir.filePath("key.pem"));
  ASSERT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
  // This is a copy of the default configuration given to the server alone; the client never learns
  // of the certificate.
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(QSslCertificate(certFile.readAll()));
  tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
  QSslServer server;
  server.setSslConfiguration(tls);
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  int handshakes = 0;
  QObject::connect(&server, &QSslServer::startedEncryptionHandshake, [&](QSslSocket*) { ++handshakes; });
  HttpClient client;
  try {
    await(client.get(QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(server.serverPort())), kQuick));
    FAIL() << "a self-signed certificate was accepted";
  } catch (const NetworkError& e) {
    EXPECT_FALSE(e.timedOut()) << e.what();
  }
  // One handshake shows that the failure came at the TLS stage and that the client didn't try a
  // second time.
  EXPECT_EQ(handshakes, 1);
}

TEST(HttpClientTest, ARefusedConnectionFailsWithoutWaiting) {
  quint16 port = 0;
  {
    // The system picks a free port, and closing the probe at the end of the block leaves nobody
    // listening there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
  }
  HttpClient client;
  try {
    await(
        client.get(QUrl(QStringLiteral("http://127.0.0.1:%1/x?token=secret").arg(port)), HttpLimits{5000ms, 5000ms, 10000ms, kMiB}));
    FAIL() << "no error";
  } catch (const NetworkError& e) {
    EXPECT_FALSE(e.timedOut());
    // A query can carry a token, so the error text must not repeat it.
    EXPECT_EQ(QString::fromUtf8(e.what()).contains("secret"), false) << e.what();
  }
}

TEST(HttpClientTest, ProxiesComeFromTheEnvironmentButNeverForLoopback) {
  HttpTestServer proxy;
  proxy.answerOthers(ScriptedAnswer::text(200, "via proxy"));
  HttpTestServer direct;
  direct.answer("GET", "/d", ScriptedAnswer::text(200, "direct"));
  ScopedEnvVar httpProxy("http_proxy", proxy.baseUrl().toUtf8());
  // Unset, so that a no_proxy from the surrounding environment can't decide the result.
  ScopedEnvVar noProxy("no_proxy", std::nullopt);
  HttpClient client;
  EXPECT_EQ(await(client.get(QUrl(direct.baseUrl() + "/d"), kQuick)).body, "direct");
  // A named host goes to the proxy, which answers for it: nothing leaves this machine.
  EXPECT_EQ(await(client.get(QUrl("http://updates.invalid/feed.json"), kQuick)).body, "via proxy");
  // One request in total: the loopback call above didn't pass through here. The proxy sees the
  // absolute URL as target, as HTTP prescribes for plain requests through a proxy.
  ASSERT_EQ(proxy.requests().size(), 1);
  EXPECT_EQ(proxy.requests()[0].target, "http://updates.invalid/feed.json");
}

TEST(HttpClientTest, Helpers) {
  EXPECT_EQ(joinUrl("https://a.example/v1", "/chat"), "https://a.example/v1/chat");
  EXPECT_EQ(joinUrl("https://a.example/v1/", "/chat"), "https://a.example/v1/chat");
  EXPECT_EQ(joinUrl("https://a.example/v1///", "/chat"), "https://a.example/v1/chat");
  // All of 127.x.x.x counts, IPv6 with or without the brackets a URL puts round it, and names in
  // either case.
  for (const char* host : {"127.0.0.1", "127.8.9.1", "::1", "[::1]", "localhost", "LOCALHOST"})
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  // The name must match whole, not as a prefix, and an empty host is not loopback.
  for (const char* host : {"10.0.0.1", "example.com", "localhost.example.com", "", "128.0.0.1"})
    EXPECT_FALSE(isLoopbackHost(host)) << host;
  EXPECT_EQ(decodeUtf8Strict("caf\xc3\xa9"), QString::fromUtf8("café"));
  // A lone 0xE9 is é in Latin-1 but an unfinished sequence in UTF-8; it throws instead of becoming
  // a replacement character.
  EXPECT_THROW(decodeUtf8Strict("caf\xe9"), FormatError);
}
