// Answers that never end, at the outbound HTTP client and at every call that uses it: a body
// declared far beyond the limit, one that comes without a length as fast as it is taken, and
// one that trickles forever. Each call fails within its deadline with its own failure, keeps
// nothing, and the process's peak memory grows by less than twice the call's body limit.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <functional>

#include "config/asr_token.h"
#include "config/credential_store.h"
#include "config/remote_config.h"
#include "config_fixture.h"
#include "kept_limits.h"
#include "fake_clock.h"
#include "http_test_server.h"
#include "llm/llm_exception.h"
#include "llm/llm_service.h"
#include "net/http_client.h"
#include "net/net_errors.h"
#include "support/endless_server.h"
#include "webhook/update_check.h"
#include "webhook/webhook_push.h"

using namespace parlivo;
using namespace parlivo::testing;
using namespace std::chrono_literals;

namespace {

using orvelle::test::EndlessServer;
using orvelle::test::PeakMemory;
using Body = EndlessServer::Body;

QString baseOf(const EndlessServer& server) { return QString::fromStdString(server.base_url()); }

constexpr std::chrono::milliseconds kDeadline{700};
// How much later than its deadline a call may end on a loaded machine.
constexpr std::chrono::milliseconds kSlack{1500};

const struct Server {
  const char* name;
  Body body;
} kServers[] = {{"declared 10^11 bytes", Body::Declared},
                {"no length, endless", Body::Undeclared},
                {"trickle", Body::Trickle}};

template <typename T>
QString failureOf(QCoro::Task<T>&& task) {
  try {
    await(std::move(task));
  } catch (const LlmException& e) {
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return QStringLiteral("no failure");
}

// What one call costs: its time, and how far above the memory resident before it the peak rose.
struct Cost {
  std::chrono::milliseconds took;
  qint64 peakGrowthBytes = -1;  // -1: the peak could not be restarted
};

Cost measure(const std::function<void()>& call) {
  const bool restarted = PeakMemory::restart();
  const qint64 before = PeakMemory::resident_bytes();
  QElapsedTimer timer;
  timer.start();
  call();
  Cost cost{std::chrono::milliseconds(timer.elapsed())};
  if (restarted) cost.peakGrowthBytes = PeakMemory::peak_bytes() - before;
  return cost;
}

TEST(AnswerLimitsTest, TheClientKeepsAtMostItsLimitAndEndsAtItsDeadline) {
  constexpr qint64 kLimit = 4 * kMiB;
  const HttpLimits limits{2000ms, 2000ms, kDeadline, kLimit};
  {
    // Up to the limit the body is whole; a byte more fails.
    HttpTestServer server;
    server.answer("GET", "/at", ScriptedAnswer::text(200, QByteArray(kLimit, 'a')));
    server.answer("GET", "/over", ScriptedAnswer::text(200, QByteArray(kLimit + 1, 'a')));
    HttpClient client;
    EXPECT_EQ(await(client.get(QUrl(server.baseUrl() + "/at"), limits)).body, QByteArray(kLimit, 'a'));
    EXPECT_EQ(failureOf(client.get(QUrl(server.baseUrl() + "/over"), limits)),
              QStringLiteral("the answer is longer than 4194304 bytes"));
  }
  const struct {
    Body body;
    const char* failure;
    bool timedOut;
  } cases[] = {
      {Body::Declared, "the answer is longer than 4194304 bytes", false},
      {Body::Undeclared, "the answer is longer than 4194304 bytes", false},
      {Body::Trickle, "no whole answer within 700 ms", true},
  };
  for (const auto& c : cases) {
    EndlessServer server(c.body);
    HttpClient client;
    SCOPED_TRACE(int(c.body));
    const Cost cost = measure([&] {
      try {
        await(client.get(QUrl(baseOf(server) + "/endless"), limits));
        ADD_FAILURE() << "an endless answer came back";
      } catch (const NetworkError& e) {
        EXPECT_STREQ(e.what(), c.failure);
        EXPECT_EQ(e.timedOut(), c.timedOut);
      }
    });
    EXPECT_LT(cost.took, kDeadline + kSlack);
    if (c.body != Body::Trickle) {
      EXPECT_LT(cost.took, kDeadline) << "the limit ends it, not the deadline";
    }
    if (cost.peakGrowthBytes >= 0) {
      EXPECT_LT(cost.peakGrowthBytes, 2 * kLimit);
    }
    std::printf("[answer-limits] client, %d: %lld ms, peak +%lld KiB, %llu bytes sent\n", int(c.body),
                qlonglong(cost.took.count()), qlonglong(cost.peakGrowthBytes / 1024),
                static_cast<unsigned long long>(server.bytes_sent()));
  }
}

class OutboundCallsTest : public ConfigFixture {
 protected:
  KeptOutboundLimits keptLimits_;
  OutboundCallsTest() {
    mapHostForTests("open.feishu.cn", "127.0.0.1");
    // The first exchange sets up what every later one shares (the network thread, TLS
    // settings, the proxy look-up), which is no part of what a call keeps.
    HttpTestServer warm;
    HttpClient client;
    await(client.get(QUrl(warm.baseUrl() + "/"), HttpLimits{2000ms, 2000ms, 2000ms, kMiB}));
  }
  ~OutboundCallsTest() override { clearHostMappings(); }
  FakeClock clock_;
};

TEST_F(OutboundCallsTest, EachFailsWithinItsDeadlineWithItsOwnFailureAndKeepsNothing) {
  struct Call {
    const char* name;
    HttpLimits& limits;
    // What the program made of the answer, for the server at that address.
    std::function<QString(const QString& base)> run;
    QString tooLong, tooSlow;  // its failure for an answer too long and for one too slow
  };
  const QString credentials = home_.dataDir() + "/credentials.json";
  const Call calls[] = {
      {"remote configuration", RemoteConfig::limits,
       [&](const QString& base) {
         ScopedEnvVar backend("ORVELLE_CONFIG_URL", base.toUtf8());
         const auto got = await(RemoteConfig::refresh(clock_));
         return got ? "a configuration" : QFile::exists(RemoteConfig::cacheFilePath()) ? "a cache file" : "none";
       },
       "none", "none"},
      {"temporary credentials", AsrTokenService::limits,
       [&](const QString& base) {
         ScopedEnvVar backend("ORVELLE_CONFIG_URL", base.toUtf8());
         FileCredentialStore store(credentials);
         AsrTokenService service(store, clock_);
         const bool got = await(service.ensure()).token.has_value();
         return got ? "credentials" : QFile::exists(credentials) ? "a credentials file" : "none";
       },
       "none", "none"},
      {"chat completion", LlmService::limits,
       [](const QString& base) { return failureOf(LlmService::chat(LlmConfig{"sk-key", base + "/v1", "m"}, "q")); },
       "调用大模型失败: the answer is longer than 4194304 bytes", "调用大模型失败: no whole answer within 700 ms"},
      {"webhook push", webhookLimits,
       [](const QString& base) {
         const QString feishu = QString(base).replace("127.0.0.1", "open.feishu.cn");
         return failureOf(pushWebhook(feishu + "/open-apis/bot/v2/hook/t", "text"));
       },
       "the answer is longer than 1048576 bytes", "no whole answer within 700 ms"},
      {"update check", updateLimits,
       [](const QString& base) {
         ScopedEnvVar feed("ORVELLE_UPDATE_URL", (base + "/update.json").toUtf8());
         return failureOf(checkForUpdate());
       },
       "the answer is longer than 1048576 bytes", "no whole answer within 700 ms"},
  };
  for (const Call& call : calls) {
    const qint64 limit = call.limits.maxBodyBytes;
    call.limits.total = kDeadline;
    for (const Server& s : kServers) {
      SCOPED_TRACE(QStringLiteral("%1, %2").arg(call.name, s.name).toStdString());
      EndlessServer server(s.body);
      QString got;
      const Cost cost = measure([&] { got = call.run(baseOf(server)); });
      EXPECT_EQ(got, s.body == Body::Trickle ? call.tooSlow : call.tooLong);
      EXPECT_EQ(server.requests(), 1);
      EXPECT_LT(cost.took, kDeadline + kSlack);
      if (cost.peakGrowthBytes >= 0) {
        EXPECT_LT(cost.peakGrowthBytes, 2 * limit);
      }
      std::printf("[answer-limits] %s, %s: %lld ms, peak +%lld KiB (limit %lld KiB)\n", call.name, s.name,
                  qlonglong(cost.took.count()), qlonglong(cost.peakGrowthBytes / 1024), qlonglong(limit / 1024));
    }
  }
}

}  // namespace
