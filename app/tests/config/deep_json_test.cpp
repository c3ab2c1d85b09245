// JSON nested far too deep, at every place where the program reads JSON from outside: the
// extension's messages, the back-end's answers, the update feed, the language model, a webhook's
// answer, cache and settings files, preferences and the recognition lines. Each gives a clear
// error or its usual fall-back; nothing recurses through the levels.
#include <gtest/gtest.h>

#include <QDateTime>
#include <functional>

#include "asr/asr_provider_table.h"
#include "extension_server/bridge_messages.h"
#include "common/json_nesting.h"
#include "config/asr_token.h"
#include "config/credential_store.h"
#include "fake_platform.h"
#include "history/history_text.h"
#include "hotwords/hotword_store.h"
#include "llm/llm_service.h"
#include "net/http_client.h"
#include "outside_json_fixture.h"
#include "net/net_errors.h"
#include "settings/monthly_usage.h"
#include "transcript/event_line_reader.h"
#include "webhook/update_check.h"
#include "webhook/webhook_push.h"

using namespace parlivo;
using namespace parlivo::testing;
using namespace std::chrono_literals;

namespace {

// Feeds one very deep value to a table of JSON readers and compares what each makes of it with a
// fixed text. `nested(3)` gives "[[[]]]"; `with` sets such a value into an otherwise ordinary
// document, and an entry's `run` passes that document on as a file, an HTTP answer, a preference
// or a direct argument, then sums up the outcome in a few words. The first test pins the depth
// count itself, with 64 levels as the last accepted depth.
QByteArray nested(int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); }

// `text` with every "%D" replaced by the deep value.
QByteArray with(const char* text, const QByteArray& deep) { return QByteArray(text).replace("%D", deep); }

// Turns a document into a JSON string literal, outer quotes included: {"a":1} becomes "{\"a\":1}".
QByteArray escaped(const QByteArray& json) { return QByteArray::fromStdString(Json(json.toStdString()).dump()); }

TEST(JsonNestingTest, LevelsAreCountedOutsideStrings) {
  // Objects and lists count alike: 32 objects around 32 lists make 64 levels and pass, 33 around
  // 32 make 65 and fail. Malformed text, such as stray closers or an unterminated string, still
  // counts as within, since the check looks at depth and not at syntax. The string case has an
  // escaped quote and an escaped backslash, which must not be misread as ending, or failing to
  // end, a string.
  const struct {
    const char* name;
    QByteArray text;
    bool within;
  } cases[] = {
      {"64 levels", nested(64), true},
      {"65 levels", nested(65), false},
      {"64 levels of objects and lists", QByteArray(R"({"a":)").repeated(32) + nested(32) + QByteArray(32, '}'), true},
      {"65 levels of objects and lists", QByteArray(R"({"a":)").repeated(33) + nested(32) + QByteArray(33, '}'), false},
      {"brackets inside a string", R"(["[[[[{{{{", "\"[[[[[[", "\\"])" + QByteArray(100, ' '), true},
      {"siblings do not add up", QByteArray("[") + QByteArray("[[]],").repeated(1000) + "[]]", true},
      {"unbalanced closers", QByteArray(1000, ']') + nested(64), true},
      {"unterminated string", QByteArray("[\"") + QByteArray(1000, '['), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The UTF-8 bytes, the UTF-16 text and the string view must give the same verdict.
    EXPECT_EQ(jsonNestingWithin(QByteArrayView(c.text)), c.within);
    EXPECT_EQ(jsonNestingWithin(QStringView(QString::fromUtf8(c.text))), c.within);
    EXPECT_EQ(jsonNestingWithin(std::string_view(c.text.constData(), size_t(c.text.size()))), c.within);
  }
  // The error quotes the start only, never a character in halves.
  try {
    // Each emoji takes two UTF-16 units, so a cut at a fixed length can fall inside one. The
    // expected text ends on a whole one before the "…".
    parseJson(QString::fromUtf8("[\"😀😀😀😀😀😀😀😀😀😀😀😀\"," + nested(100'000) + "]"));
    // Reached only when nothing was thrown; without it a parse that succeeds would pass unnoticed.
    ADD_FAILURE() << "parsed";
  } catch (const JsonNestingError& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("JSON nested deeper than 64 levels: [\"😀😀😀😀😀😀😀😀😀😀😀…"));
  }
}

class DeepJsonTest : public OutsideJsonFixture {
 protected:
  // The largest document holds 1'000'000 opening and as many closing brackets, about 2 MB, which
  // fits in 8 MiB.
  DeepJsonTest() : OutsideJsonFixture(HttpLimits{2000ms, 2000ms, 10000ms, 8 * kMiB}) {}
};

TEST_F(DeepJsonTest, EveryReaderRefusesItOrFallsBack) {
  // In an expected text "%P" stands for the quoted start of the text refused.
  const QString refused = QStringLiteral("JSON nested deeper than 64 levels: %P");
  // The entries run in order on one home directory, server and clock, so a file written by one can
  // meet a later one, and also the second round of levels. An entry that needs a file gone has to
  // remove it itself.
  const EntryPoint entries[] = {
      {"extension message",
       [](const QByteArray& deep) {
         return bridge_messages::decode(QString::fromUtf8(with(R"({"type":"context","title":%D})", deep))) ? "read"
                                                                                                           : "ignored";
       },
       "ignored"},
      {"/api/config answer",
       [&](const QByteArray& deep) {
         // Without this, a cache file from elsewhere could be taken for one written by this
         // refresh.
         QFile::remove(RemoteConfig::cacheFilePath());
         server_.answerOnce("GET", "/api/config",
                            ScriptedAnswer::json(200, with(R"({"provider":"tingwu","tingwu":{"region":%D}})", deep)));
         const auto got = await(RemoteConfig::refresh(clock_));
         // Tells a refused answer that was still written to disk apart from one that left no
         // trace.
         return got ? "a configuration" : QFile::exists(RemoteConfig::cacheFilePath()) ? "a cache file" : "none";
       },
       "none"},
      {"remote_config.json",
       [&](const QByteArray& deep) {
         // "fetchedAt" is set to the present, so the age rule cannot be what turns the file down.
         writeFile(RemoteConfig::cacheFilePath(), with(R"({"fetchedAt":%T,"config":{"llm":%D}})", deep)
                                                      .replace("%T", QByteArray::number(clock_.nowEpochMs())));
         return RemoteConfig::cached(clock_) ? "a configuration" : "none";
       },
       "none"},
      {"asr.json",
       [&](const QByteArray& deep) {
         writeFile(cwd() + "/config/asr.json", with(R"({"provider":"generic","generic":{"url":%D}})", deep));
         // The file names "generic", so any part of it getting through would show up in the raw
         // document or in the provider.
         const bool builtin = AsrConfig::loadRaw(clock_) == AsrConfig::_builtin();
         return builtin && AsrConfig::load(clock_).provider().name() == "tingwu" ? "the built-in default" : "other";
       },
       "the built-in default"},
      {"ov-hotwords preference",
       [](const QByteArray& deep) {
         FakePreferences prefs;
         // The first word is well formed, yet the count must be 0: the list is refused as a whole,
         // not item by item.
         prefs.values.insert(HotwordStore::kKey, QString::fromUtf8(with(R"([{"word":"甲"},{"word":%D}])", deep)));
         HotwordStore store(prefs);
         await(store.load());
         return QStringLiteral("%1 words").arg(store.count());
       },
       "0 words"},
      {"/api/asr-token answer",
       [&](const QByteArray& deep) {
         server_.answerOnce(
             "GET", "/api/asr-token",
             ScriptedAnswer::json(200, with(R"({"accessKeyId":"A","accessKeySecret":"S","securityToken":%D})", deep)));
         FileCredentialStore store(home_.dataDir() + "/credentials.json");
         AsrTokenService service(store, clock_);
         return await(service.ensure()).token ? "credentials" : "none";
       },
       "none"},
      {"credentials.json",
       [&](const QByteArray& deep) {
         // The deep value sits in the file itself, so reading the store's file is what fails here.
         writeFile(home_.dataDir() + "/credentials.json", with(R"({"ov-sts-token":%D})", deep));
         FileCredentialStore store(home_.dataDir() + "/credentials.json");
         return await(store.read("ov-sts-token")) ? "an entry" : "none";
       },
       "none"},
      {"stored credentials entry",
       [&](const QByteArray& deep) {
         // The file is shallow, because the deep text is inside a string and does not count there.
         // The refusal has to come when `cached` parses the entry as a record.
         writeFile(home_.dataDir() + "/credentials.json",
                   "{\"ov-sts-token\":" + escaped(with(R"({"accessKeyId":%D})", deep)) + "}");
         FileCredentialStore store(home_.dataDir() + "/credentials.json");
         AsrTokenService service(store, clock_);
         return await(service.cached()) ? "credentials" : "none";
       },
       "none"},
      {"update feed",
       [&](const QByteArray& deep) {
         server_.answerOnce("GET", "/update.json", ScriptedAnswer::json(200, with(R"({"version":%D})", deep)));
         // Unlike the file readers, this one reports the refusal as an error, with its own words
         // in front of the nesting message.
         return failureOf(checkForUpdate());
       },
       "the update feed is not JSON: " + refused},
      {"chat completion",
       [&](const QByteArray& deep) {
         server_.answerOnce("POST", "/v1/chat/completions",
                            ScriptedAnswer::json(200, with(R"({"choices":[{"message":{"content":%D}}]})", deep)));
         return failureOf(LlmService::chat(LlmConfig{"sk-key", server_.baseUrl() + "/v1", "m"}, "q"));
       },
       "调用大模型失败: " + refused},
      {"webhook answer",
       [&](const QByteArray& deep) {
         server_.answerOnce("POST", "/open-apis/bot/v2/hook/t",
                            ScriptedAnswer::json(200, with(R"({"code":%D})", deep)));
         // Uses the real host name with the local server's port; the fixture maps that host to
         // 127.0.0.1.
         return failureOf(
             pushWebhook(QStringLiteral("http://open.feishu.cn:%1/open-apis/bot/v2/hook/t").arg(server_.port()), "x"));
       },
       "no failure"},
      {"recognition line",
       [](const QByteArray& deep) {
         EventLineReader reader(makeAsrEventReaders());
         // The header is ordinary, so the depth of the payload is what gets the line refused.
         return reader.read(with(R"({"header":{"name":"SentenceEnd"},"payload":%D})", deep)) ? "read" : "refused";
       },
       "refused"},
      {"usage record preference",
       [](const QByteArray& deep) {
         // The 7 passed in comes back as the seconds, which shows that nothing was taken from the
         // refused record.
         return QString::number(history::_readUsage(QString::fromUtf8(with(R"({"s":%D})", deep)), 7).seconds);
       },
       "7"},
      {"monthly usage preferences",
       [](const QByteArray& deep) {
         FakePreferences prefs;
         prefs.values.insert("usage.1", QString::fromUtf8(with(R"({"t":0,"s":%D})", deep)));
         // A record is stored under the key, but a refused one is not counted as a meeting.
         return QString::number(sumMonthlyUsage(prefs, QDateTime::fromMSecsSinceEpoch(0)).meetings);
       },
       "0"},
  };
  // Both depths are far beyond 64. A reader that recursed once per level would risk overflowing
  // the stack, which ends the whole test program instead of failing one expectation.
  for (const int levels : {10'000, 1'000'000}) {
    const QByteArray deep = nested(levels);
    for (const EntryPoint& e : entries) {
      SCOPED_TRACE(QStringLiteral("%1, %2 levels").arg(e.name).arg(levels).toStdString());
      const QString got = e.run(deep);
      if (e.expected.contains("%P")) {
        // The quoted start of the refused text, and no more.
        EXPECT_TRUE(got.startsWith(e.expected.section("%P", 0, 0))) << got.toStdString();
        EXPECT_TRUE(got.endsWith(QChar(0x2026))) << got.toStdString();
        // The two characters of "%P" are replaced, so this leaves room for 26: at most 25 quoted
        // ones and the "…". A message that carried the whole document would fail.
        EXPECT_LE(got.size(), e.expected.size() + 24) << got.toStdString();
      } else {
        EXPECT_EQ(got.toStdString(), e.expected.toStdString());
      }
    }
  }
}

}  // namespace
