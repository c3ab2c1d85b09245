// JSON objects far too wide, at every reader of outside JSON into a tree: the back-end's answers,
// the update feed, the language model, a webhook's answer, the configuration and credential
// files, the hot-word preference. The reader builds its tree in time linear in the text and
// refuses an object past its member limit; each entry point finishes within a second with a
// clear error or its usual fall-back.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <functional>

#include "common/json_nesting.h"
#include "config/asr_token.h"
#include "config/credential_store.h"
#include "fake_platform.h"
#include "hotwords/hotword_store.h"
#include "llm/llm_service.h"
#include "net/http_client.h"
#include "outside_json_fixture.h"
#include "webhook/update_check.h"
#include "webhook/webhook_push.h"

using namespace parlivo;
using namespace parlivo::testing;
using namespace std::chrono_literals;

namespace {

// "Within a second"; unoptimised and instrumented under AddressSanitizer, four.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kWithinMs = 4000;
#else
constexpr qint64 kWithinMs = 1000;
#endif

// {"k0":0,"k1":0,...}: `members` members, 8 to 12 bytes each.
QByteArray wideObject(int members) {
  QByteArray out = "{";
  out.reserve(qsizetype(members) * 12 + 2);
  for (int i = 0; i < members; ++i) {
    if (i) out += ',';
    out += "\"k" + QByteArray::number(i) + "\":0";
  }
  return out + "}";
}

// `text` with every "%W" replaced by the wide object.
QByteArray with(const char* text, const QByteArray& wide) { return QByteArray(text).replace("%W", wide); }

TEST(JsonWidthTest, TheReaderKeepsOrderAndRefusesPastTheLimit) {
  // Members in the order written; a key written twice keeps its first place and its last value.
  const Json doc = parseJson(std::string_view(R"({"b":1,"a":{"y":[1,{"z":null}],"x":"t"},"b":2,"c":true})"));
  EXPECT_EQ(doc.dump(), R"({"b":2,"a":{"y":[1,{"z":null}],"x":"t"},"c":true})");
  EXPECT_EQ(doc, Json::parse(R"({"b":1,"a":{"y":[1,{"z":null}],"x":"t"},"b":2,"c":true})"))
      << "the same tree as nlohmann's own parser";

  const QByteArray atLimit = wideObject(int(kMaxJsonMembers));
  EXPECT_EQ(parseJson(std::string_view(atLimit.constData(), size_t(atLimit.size()))).size(), kMaxJsonMembers);
  // Lists may be long; each object in them has its own count.
  const QByteArray list = "[" + (wideObject(100) + ",").repeated(1000) + "{}]";
  EXPECT_EQ(parseJson(std::string_view(list.constData(), size_t(list.size()))).size(), 1001u);
  for (const int members : {int(kMaxJsonMembers) + 1, 100'000, 1'000'000}) {
    SCOPED_TRACE(members);
    const QByteArray text = with(R"({"a":[%W]})", wideObject(members));
    QElapsedTimer timer;
    timer.start();
    try {
      parseJson(std::string_view(text.constData(), size_t(text.size())));
      ADD_FAILURE() << "read";
    } catch (const JsonWidthError& e) {
      EXPECT_STREQ(e.what(), "JSON object with more than 10000 members");
    }
    EXPECT_LT(timer.elapsed(), kWithinMs);
  }
  // A reader of a limit of its own reads wider objects, in time that grows with the width (ten
  // times the members: about ten times the time; the square would be a hundred).
  // Under AddressSanitizer (unoptimised and instrumented) a tenth of the sizes shows the same.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kSizes[2] = {10'000, 100'000};
#else
  constexpr int kSizes[2] = {100'000, 1'000'000};
#endif
  qint64 tookMs[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const QByteArray wide = wideObject(kSizes[i]);
    QElapsedTimer timer;
    timer.start();
    const Json read = parseJson(std::string_view(wide.constData(), size_t(wide.size())), 1'000'000);
    tookMs[i] = std::max<qint64>(timer.elapsed(), 1);
    EXPECT_EQ(read.size(), size_t(kSizes[i]));
    EXPECT_EQ(read.back(), 0);
  }
  EXPECT_LT(tookMs[1], 40 * std::max<qint64>(tookMs[0], 10));
  std::printf("[wide-json] read with a limit of 10^6: %d members in %lld ms, %d in %lld ms\n", kSizes[0], tookMs[0],
              kSizes[1], tookMs[1]);
  EXPECT_THROW(parseJson(QStringLiteral("{\"a\":1,}")), nlohmann::json::parse_error);
}

class WideJsonTest : public OutsideJsonFixture {
 protected:
  WideJsonTest() : OutsideJsonFixture(HttpLimits{2000ms, 5000ms, 10000ms, 32 * kMiB}) {}
};

TEST_F(WideJsonTest, EveryReaderFinishesWithinASecondAndRefusesIt) {
  const QString refused = QStringLiteral("JSON object with more than 10000 members");
  const EntryPoint entries[] = {
      {"/api/config answer",
       [&](const QByteArray& wide) {
         QFile::remove(RemoteConfig::cacheFilePath());
         server_.answerOnce("GET", "/api/config", ScriptedAnswer::json(200, with(R"({"llm":%W})", wide)));
         const auto got = await(RemoteConfig::refresh(clock_));
         return got ? "a configuration" : QFile::exists(RemoteConfig::cacheFilePath()) ? "a cache file" : "none";
       },
       "none"},
      {"remote_config.json",
       [&](const QByteArray& wide) {
         writeFile(RemoteConfig::cacheFilePath(), with(R"({"fetchedAt":%T,"config":{"llm":%W}})", wide)
                                                      .replace("%T", QByteArray::number(clock_.nowEpochMs())));
         return RemoteConfig::cached(clock_) ? "a configuration" : "none";
       },
       "none"},
      {"asr.json",
       [&](const QByteArray& wide) {
         writeFile(cwd() + "/config/asr.json", with(R"({"provider":"generic","generic":%W})", wide));
         const bool builtin = AsrConfig::loadRaw(clock_) == AsrConfig::_builtin();
         return builtin && AsrConfig::load(clock_).provider().name() == "tingwu" ? "the built-in default" : "other";
       },
       "the built-in default"},
      {"asr.json in the background",
       [&](const QByteArray& wide) {
         writeFile(cwd() + "/config/asr.json", with(R"({"provider":"generic","generic":%W})", wide));
         return await(AsrConfig::loadInBackground(clock_)).provider().name() == "tingwu" ? "the built-in default"
                                                                                         : "other";
       },
       "the built-in default"},
      {"ov-hotwords preference",
       [](const QByteArray& wide) {
         FakePreferences prefs;
         prefs.values.insert(HotwordStore::kKey, QString::fromUtf8(with(R"([{"word":"甲"},%W])", wide)));
         HotwordStore store(prefs);
         await(store.load());
         return QStringLiteral("%1 words").arg(store.count());
       },
       "0 words"},
      {"/api/asr-token answer",
       [&](const QByteArray& wide) {
         server_.answerOnce("GET", "/api/asr-token", ScriptedAnswer::json(200, wide));
         FileCredentialStore store(home_.dataDir() + "/credentials.json");
         AsrTokenService service(store, clock_);
         return await(service.ensure()).token ? "credentials" : "none";
       },
       "none"},
      {"credentials.json",
       [&](const QByteArray& wide) {
         writeFile(home_.dataDir() + "/credentials.json", wide);
         FileCredentialStore store(home_.dataDir() + "/credentials.json");
         return await(store.read("k1")) ? "an entry" : "none";
       },
       "none"},
      {"update feed",
       [&](const QByteArray& wide) {
         server_.answerOnce("GET", "/update.json", ScriptedAnswer::json(200, wide));
         return failureOf(checkForUpdate());
       },
       "the update feed is not JSON: " + refused},
      {"chat completion",
       [&](const QByteArray& wide) {
         server_.answerOnce("POST", "/v1/chat/completions",
                            ScriptedAnswer::json(200, with(R"({"choices":[{"message":%W}]})", wide)));
         return failureOf(LlmService::chat(LlmConfig{"sk-key", server_.baseUrl() + "/v1", "m"}, "q"));
       },
       "调用大模型失败: " + refused},
      {"webhook answer judged by its status",
       [&](const QByteArray& wide) {
         server_.answerOnce("POST", "/open-apis/bot/v2/hook/t", ScriptedAnswer::json(200, wide));
         return failureOf(
             pushWebhook(QStringLiteral("http://open.feishu.cn:%1/open-apis/bot/v2/hook/t").arg(server_.port()), "x"));
       },
       "no failure"},
  };
  for (const int members : {100'000, 1'000'000}) {
    const QByteArray wide = wideObject(members);
    for (const EntryPoint& e : entries) {
      SCOPED_TRACE(QStringLiteral("%1, %2 members").arg(e.name).arg(members).toStdString());
      QElapsedTimer timer;
      timer.start();
      EXPECT_EQ(e.run(wide).toStdString(), e.expected.toStdString());
      EXPECT_LT(timer.elapsed(), kWithinMs);
    }
  }
}

}  // namespace
