// The remote configuration against a loopback back-end: the download, the memory copy, the
// cache file and its age, and the quiet fall-backs.
#include <gtest/gtest.h>

#include "asr_tingwu/tingwu_start_call.h"
#include "config_fixture.h"
#include "fake_clock.h"
#include "http_test_server.h"
#include "kept_limits.h"
#include "parlivo/log.h"

using namespace parlivo;
using namespace parlivo::testing;
using namespace std::chrono_literals;

namespace {

// Drives the static `RemoteConfig` functions against a local server and looks at the two places
// where a configuration is kept: a copy in memory and a cache file with the time of its download.
// `refresh` downloads and falls back on what is kept, `cached` reads without the network, and
// `AsrConfig::load` merges the result with the local file. The memory copy hides the file, so
// tests that are about the file call `forgetMemoryCopy` first.
class RemoteConfigTest : public ConfigFixture {
 protected:
  // Constructed ahead of the constructor body, which then overwrites these static limits.
  KeptLimits keptLimits_{RemoteConfig::limits};
  RemoteConfigTest() : backend_("ORVELLE_CONFIG_URL", (server_.baseUrl() + "//").toUtf8()) {
    RemoteConfig::limits = {2000ms, 300ms, 10000ms, kMiB};
  }

  HttpTestServer server_;
  ScopedEnvVar backend_;
  FakeClock clock_;
};

const char* kRemote =
    R"({"provider":"tingwu","tingwu":{"accessKeyId":"RID","sourceLanguage":"cn"},"llm":{"apiKey":"LK"}})";

TEST_F(RemoteConfigTest, ADownloadBecomesTheMemoryCopyAndTheCacheFile) {
  server_.answer("GET", "/api/config", ScriptedAnswer::json(200, kRemote));
  const auto got = await(RemoteConfig::refresh(clock_));
  ASSERT_TRUE(got.has_value());
  // Compared as dumps, so the layout of the literal does not matter but the order of its keys
  // does.
  EXPECT_EQ(got->dump(), Json::parse(kRemote).dump());

  ASSERT_EQ(server_.requests().size(), 1);
  const RecordedRequest& r = server_.requests()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/api/config");  // the trailing "/" of the base address are gone
  EXPECT_TRUE(r.body.isEmpty());

  const QString path = home_.dataDir() + "/remote_config.json";
  // The file wraps the document with the clock's time at the download, from which its age is
  // worked out later.
  EXPECT_EQ(readFile(path), QByteArray("{\"fetchedAt\":") + QByteArray::number(clock_.nowEpochMs()) +
                                ",\"config\":" + QByteArray::fromStdString(Json::parse(kRemote).dump()) + "}");
  EXPECT_EQ(modeOf(path), 0600);
  // The memory copy never ages.
  clock_.advance(std::chrono::hours(24 * 30));
  EXPECT_EQ(RemoteConfig::cached(clock_), got);
}

TEST_F(RemoteConfigTest, AnEmptyAnswerKeepsTheEarlierCacheAndFile) {
  const qint64 fetchedAt = clock_.nowEpochMs() - 1000;
  writeRemoteCache(Json::parse(kRemote), fetchedAt);
  const QByteArray before = readFile(RemoteConfig::cacheFilePath());
  server_.answer("GET", "/api/config", ScriptedAnswer::json(200, "{}"));
  // An empty object arrives with status 200, yet counts as nothing to use. The earlier document is
  // returned and its "fetchedAt" is not renewed, so the cache keeps ageing.
  const auto got = await(RemoteConfig::refresh(clock_));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->dump(), Json::parse(kRemote).dump());
  EXPECT_EQ(readFile(RemoteConfig::cacheFilePath()), before);
}

TEST_F(RemoteConfigTest, FailuresFallBackToTheCacheQuietly) {
  ScriptedAnswer hang;
  hang.hang = true;
  const QList<QPair<const char*, ScriptedAnswer>> cases{
      {"status 500", ScriptedAnswer::json(500, kRemote)},
      {"status 404", ScriptedAnswer::json(404, "{}")},
      {"not JSON", ScriptedAnswer::text(200, "<html>")},
      {"not an object", ScriptedAnswer::json(200, "[1]")},
      {"not UTF-8", ScriptedAnswer::json(200, "{\"provider\":\"\xff\"}")},
      {"no answer in time", hang},
  };
  // The provider name "cached" occurs in none of the answers, so it proves where the result came
  // from, even for status 500 with a complete body.
  writeRemoteCache(Json::parse(R"({"provider":"cached"})"), clock_.nowEpochMs());
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(name);
    // Makes each case go back to the cache file instead of a copy left in memory by the case
    // before.
    RemoteConfig::forgetMemoryCopy();
    server_.answerOnce("GET", "/api/config", answer);
    LogCapture log;
    const auto got = await(RemoteConfig::refresh(clock_));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ((*got)["provider"], "cached");
    // These failures must not write a log line, unlike a refused address, which does.
    EXPECT_TRUE(log.lines().isEmpty());
  }
  // Without a cache there is nothing.
  RemoteConfig::forgetMemoryCopy();
  // Memory and file both have to go, or either could still supply a fallback.
  QFile::remove(RemoteConfig::cacheFilePath());
  server_.answerOnce("GET", "/api/config", ScriptedAnswer::json(500, "{}"));
  EXPECT_FALSE(await(RemoteConfig::refresh(clock_)).has_value());
}

TEST_F(RemoteConfigTest, TheCacheFileIsFreshForSevenDaysInclusive) {
  struct Case {
    qint64 ageMs;
    bool used;
  };
  // Seven days are 7 × 24 × 3600 × 1000 = 604'800'000 ms. That age is still used and one
  // millisecond more is not; -5000 stands for a download time five seconds ahead of the clock,
  // which is accepted.
  for (const Case c : {Case{0, true}, Case{604'800'000, true}, Case{604'800'001, false}, Case{-5000, true}}) {
    SCOPED_TRACE(c.ageMs);
    RemoteConfig::forgetMemoryCopy();
    writeRemoteCache(Json::parse(kRemote), clock_.nowEpochMs() - c.ageMs);
    const QByteArray before = readFile(RemoteConfig::cacheFilePath());
    EXPECT_EQ(RemoteConfig::cached(clock_).has_value(), c.used);
    EXPECT_EQ(readFile(RemoteConfig::cacheFilePath()), before);  // an old file stays as it is
  }
}

TEST_F(RemoteConfigTest, UnusableCacheFilesGiveNone) {
  const QString path = RemoteConfig::cacheFilePath();
  // Covers broken JSON, a document or "config" that is not an object, a missing or empty "config",
  // and a "fetchedAt" that is text. Each has to read as none without an exception reaching the
  // caller.
  for (const QByteArray& text : {QByteArray("{"), QByteArray("[]"), QByteArray(R"({"fetchedAt":1})"),
                                 QByteArray(R"({"fetchedAt":"now","config":{"a":1}})"), QByteArray(R"({"config":{}})"),
                                 QByteArray(R"({"config":[1]})")}) {
    SCOPED_TRACE(text.toStdString());
    RemoteConfig::forgetMemoryCopy();
    writeFile(path, text);
    EXPECT_FALSE(RemoteConfig::cached(clock_).has_value());
  }
  // No "fetchedAt" reads as 0, long ago; a fractional one is truncated.
  writeFile(path, R"({"config":{"a":1}})");
  EXPECT_FALSE(RemoteConfig::cached(clock_).has_value());
  // Appending ".9" to the digits gives a fractional time; cut to whole milliseconds the age is
  // exactly 604'800'000, the last one still accepted.
  writeFile(path, QByteArray(R"({"fetchedAt":)") + QByteArray::number(clock_.nowEpochMs() - 604'800'000) +
                      R"(.9,"config":{"a":1}})");
  EXPECT_TRUE(RemoteConfig::cached(clock_).has_value());
}

TEST_F(RemoteConfigTest, AnAddressThatIsNotHttpsIsRefusedWithALine) {
  // The ftp case shows that a loopback host is not enough by itself: the fixture's own http
  // address on loopback works, but another scheme there is refused.
  for (const char* base : {"http://config.example.com", "ftp://127.0.0.1/", "not an address"}) {
    SCOPED_TRACE(base);
    // Hides the fixture's address for one pass of the loop.
    ScopedEnvVar url("ORVELLE_CONFIG_URL", QByteArray(base));
    LogCapture log;
    EXPECT_FALSE(await(RemoteConfig::refresh(clock_)).has_value());
    EXPECT_TRUE(log.contains("[config] back-end address refused"));
  }
  EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(RemoteConfigTest, TheMergedDocumentSeesTheDownload) {
  // Differs from the download in both provider and language, so the checks below show which side
  // wins for each.
  writeFile(cwd() + "/config/asr.json", R"({"provider":"generic","tingwu":{"sourceLanguage":"ja"}})");
  EXPECT_EQ(AsrConfig::load(clock_).provider().name(), "generic");
  server_.answer("GET", "/api/config", ScriptedAnswer::json(200, kRemote));
  await(RemoteConfig::refresh(clock_));
  const AsrConfig config = AsrConfig::load(clock_);
  ASSERT_EQ(config.provider().name(), "tingwu");
  // The merge does not favour one side throughout: the provider "tingwu" comes from the download
  // although the file says "generic", while the language "ja" from the file beats the downloaded
  // "cn". The key id exists only in the download.
  EXPECT_EQ(config.startAs<TingwuStartConfig>()->accessKeyId, "RID");
  EXPECT_EQ(config.startAs<TingwuStartConfig>()->sourceLanguage, "ja");
  // A new process reads the cache file.
  RemoteConfig::forgetMemoryCopy();
  EXPECT_EQ(AsrConfig::load(clock_).startAs<TingwuStartConfig>()->accessKeyId, "RID");
}

}  // namespace
