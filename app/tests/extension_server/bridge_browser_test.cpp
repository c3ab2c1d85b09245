// A web page in a real browser (headless Chromium) that knows the pairing token still cannot
// pair: its Origin is a web page's, and the server closes it with 1008 "pairing".
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "extension_server/bridge_service.h"
#include "fake_platform.h"
#include "http_test_server.h"
#include "parlivo/log.h"
#include "test_support.h"

using namespace parlivo;
using namespace parlivo::testing;
using namespace std::chrono_literals;

namespace {

// The page reports what its socket saw back to the server that served it.
QByteArray pageFor(quint16 port, const QString& token) {
  // The script speaks only through its requests: a text frame becomes /frame?data=..., the close
  // becomes /closed?code=...&reason=.... encodeURIComponent keeps a reason holding "&" or spaces
  // in one query item.
  return QStringLiteral(R"(<!doctype html><html><body><script>
const ws = new WebSocket("ws://127.0.0.1:%1/?token=%2");
ws.onmessage = e => fetch("/frame?data=" + encodeURIComponent(e.data));
ws.onclose = e => fetch("/closed?code=" + e.code + "&reason=" + encodeURIComponent(e.reason));
</script></body></html>)")
      .arg(port)
      .arg(token)
      .toUtf8();
}

TEST(BridgeBrowserTest, AWebPageWithTheTokenIsRefused) {
  const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
  if (chromium.isEmpty()) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";

  FakePreferences prefs;
  BridgeService service;
  service.start(prefs);
  ASSERT_TRUE(service.listening());

  HttpTestServer web;
  // The service must be listening by now: port() is dereferenced here, and the page carries the
  // real port and token, so a refusal cannot come from a wrong token.
  ScriptedAnswer page = ScriptedAnswer::text(200, pageFor(*service.port(), service.token()));
  page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  web.answer("GET", "/page", page);
  // Answers the script's /frame and /closed requests, which the checks below read back from
  // web.requests().
  web.answerOthers(ScriptedAnswer::text(204, ""));

  LogCapture log;
  // Declared before the browser process, so it is destroyed after it and the directory outlives
  // its user.
  QTemporaryDir profile;
  QStringList args;
  args << QStringLiteral("--headless");
  // Chromium does not start as root with its sandbox on.
  if (::geteuid() == 0) args << QStringLiteral("--no-sandbox");
  args << QStringLiteral("--disable-gpu") << QStringLiteral("--no-first-run")
       << QStringLiteral("--disable-background-networking") << QStringLiteral("--disable-component-update")
       << QStringLiteral("--disable-sync") << QStringLiteral("--user-data-dir=") + profile.path()
       << web.baseUrl() + QStringLiteral("/page");
  QProcess browser;
  browser.setProcessChannelMode(QProcess::MergedChannels);
  browser.setStandardOutputFile(profile.filePath(QStringLiteral("browser.log")));
  browser.start(chromium, args);
  ASSERT_TRUE(browser.waitForStarted(10'000));

  auto closedReport = [&]() -> const RecordedRequest* {
    for (const RecordedRequest& r : web.requests())
      if (r.target.startsWith("/closed")) return &r;
    return nullptr;
  };
  const bool reported = waitUntil([&] { return closedReport() != nullptr; }, 60s);
  // The browser is ended before the result is asserted, so a missing report does not leave it
  // running; one that ignores terminate() for 5 s is killed.
  browser.terminate();
  if (!browser.waitForFinished(5000)) {
    browser.kill();
    browser.waitForFinished(5000);
  }
  ASSERT_TRUE(reported) << "the page never reported its socket's close";

  // The target is a path with its query, such as /closed?code=1008&reason=pairing, and only the
  // part after "?" is parsed.
  const QUrlQuery query(QUrl(QString::fromUtf8(closedReport()->target)).query());
  EXPECT_EQ(query.queryItemValue("code"), "1008");
  EXPECT_EQ(query.queryItemValue("reason", QUrl::FullyDecoded), "pairing");
  for (const RecordedRequest& r : web.requests()) EXPECT_FALSE(r.target.startsWith("/frame")) << r.target.data();
  // The page was loaded from baseUrl(), so that is the origin the browser sends with the upgrade.
  EXPECT_TRUE(log.contains(QStringLiteral("[bridge] rejected connection (origin=%1)").arg(web.baseUrl())));
  EXPECT_FALSE(log.contains("[bridge] extension connected"));
}

}  // namespace
