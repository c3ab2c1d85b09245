// How a channel's recognition stream is opened: each provider with its configuration, Tingwu's
// temporary credentials and hot-word vocabulary, Qwen's vocabulary, hints and translation target.
#include <gtest/gtest.h>

#include "asr_qwen/qwen_session_opener.h"
#include "hotwords/hotword_store.h"
#include "live_fixture.h"

namespace parlivo::testing {
namespace {

// The tests prepare a provider's configuration, credentials and hot words, start a session and
// then read the arguments of the core's start call. That call shows what the opener made of the
// settings; the phase, toasts and log show how a failed opening ended.
class LiveStreamOpenerTest : public LiveFixture {
 protected:
  // The text is stored as it is, without checks, so a test can give weights and words outside the
  // limits. Call it before make(), which reads the list.
  void storeHotwords(const char* jsonList) { platform.prefs.setValue("ov-hotwords", QString::fromUtf8(jsonList)); }
};

TEST_F(LiveStreamOpenerTest, ProvidersWithoutTheirConfigurationEndInNoConfig) {
  struct Case {
    const char* name;
    std::function<void(LiveFixture&)> setUp;
  };
  const Case cases[] = {
      {"tingwu without access key", [](LiveFixture& f) { f.useTingwu(QString()); }},
      {"qwen without key",
       [](LiveFixture& f) {
         f.useQwen();
         f.config.startAs<QwenStartConfig>()->apiKey.clear();
       }},
      {"generic without address", [](LiveFixture& f) { f.config = AsrConfig{}; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each setup changes the fixture's configuration in place and the next round inherits it, so a
    // case must set all that it depends on. The last one therefore replaces the whole
    // configuration.
    k.setUp(*this);
    make();
    start();
    EXPECT_EQ(c().phase(), Phase::NoConfig);
    EXPECT_FALSE(c().streaming());
    // The configuration is checked before anything opens: neither the capture nor a stream of any
    // of the three providers is started.
    EXPECT_EQ(calls(kStartLoop), 0);
    EXPECT_EQ(calls(kStartTingwu) + calls(kStartQwen) + calls(kStartStreaming), 0);
    binding->clearCalls();
  }
}

TEST_F(LiveStreamOpenerTest, TingwuWithoutCredentialsEndsInNetErrorWithItsToast) {
  useTingwu();
  // The access key is still configured and only the temporary credentials cannot be had. So the
  // start ends in NetError, with advice to try again, and not in NoConfig.
  token.reset();
  make();
  LogCapture log;
  start();
  EXPECT_EQ(c().phase(), Phase::NetError);
  EXPECT_TRUE(toasts.contains("!暂时无法获取语音凭证，请检查网络后重试"));
  EXPECT_TRUE(log.contains("[asr] tingwu: no STS credentials (service unavailable)"));
  EXPECT_EQ(calls(kStartTingwu), 0);
  EXPECT_EQ(calls(kStartLoop), 0);
  EXPECT_FALSE(c().streaming());
}

TEST_F(LiveStreamOpenerTest, TingwuStartsWithTheTemporaryCredentialsAndAKnownLanguage) {
  for (const char* language : {"de", "yue"}) {
    SCOPED_TRACE(language);
    useTingwu();
    config.startAs<TingwuStartConfig>()->sourceLanguage = QString::fromUtf8(language);
    platform.prefs.setValue("ov-phrase-id", "vocab-1");
    make();
    start();
    // The binding keeps the calls of both rounds, so last() picks this round's start.
    const json t = argsOf(kStartTingwu).last()[0];
    // "de" is not passed on by name but becomes "multilingual", while "yue" goes through
    // unchanged.
    EXPECT_EQ(t["sourceLanguage"], std::string(language) == "de" ? "multilingual" : "yue");
    EXPECT_EQ(t["accessKeyId"], "sts-id");
    EXPECT_EQ(t["accessKeySecret"], "sts-secret");
    EXPECT_EQ(t["securityToken"], "sts-token");
    EXPECT_EQ(t["appKey"], "app-key");
    // No hot words: no vocabulary id is passed, but the stored one stays for the next launch.
    EXPECT_TRUE(t["phraseId"].is_null());
    EXPECT_EQ(platform.prefs.stringValue("ov-phrase-id"), QStringLiteral("vocab-1"));
    stop();
  }
}

TEST_F(LiveStreamOpenerTest, TheGenericProviderStreamsToItsAddress) {
  config = AsrConfig{};
  config.start = GenericStartConfig{QStringLiteral("ws://127.0.0.1:9/v1/listen"), QStringLiteral("t0k")};
  make();
  start();
  ASSERT_EQ(calls(kStartStreaming), 1);
  // The arguments are the address, the token and the channel's tag, in this order.
  EXPECT_EQ(argsOf(kStartStreaming)[0], json::array({"ws://127.0.0.1:9/v1/listen", "t0k", "others"}));
  EXPECT_EQ(c().phase(), Phase::Transcribing);
}

TEST_F(LiveStreamOpenerTest, HotWordSynchronisationForTingwu) {
  useTingwu();
  storeHotwords(R"([{"word":"Parlivo","weight":3},{"word":"通义","weight":2}])");
  platform.prefs.setValue("ov-phrase-id", "old-id");
  binding->reply(kSyncHotwords, "new-id");
  make();
  LogCapture log;
  start();
  ASSERT_EQ(calls(kSyncHotwords), 1);
  // The synchronisation takes the temporary credentials, the whole word list and the id stored so
  // far, here "old-id".
  const json sync = argsOf(kSyncHotwords)[0];
  EXPECT_EQ(sync[0]["accessKeyId"], "sts-id");
  EXPECT_EQ(sync[0]["securityToken"], "sts-token");
  EXPECT_EQ(sync[0]["region"], "cn-beijing");
  EXPECT_EQ(sync[1], json::parse(R"([{"word":"Parlivo","weight":3},{"word":"通义","weight":2}])"));
  EXPECT_EQ(sync[2], "old-id");
  EXPECT_EQ(platform.prefs.stringValue("ov-phrase-id"), QStringLiteral("new-id"));
  EXPECT_TRUE(log.contains("[hotword] synced phraseId=new-id (2 words)"));
  // The id from the reply is used by this same start, so the stream may open only after the
  // synchronisation has answered.
  EXPECT_EQ(argsOf(kStartTingwu)[0][0]["phraseId"], "new-id");
  EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(LiveStreamOpenerTest, AFailedSynchronisationStartsWithoutAVocabulary) {
  useTingwu();
  storeHotwords(R"([{"word":"Parlivo","weight":3}])");
  platform.prefs.setValue("ov-phrase-id", "old-id");
  binding->fail(kSyncHotwords, "vocabulary service: 403");
  make();
  LogCapture log;
  start();
  EXPECT_TRUE(log.contains("[hotword] sync failed: vocabulary service: 403"));
  EXPECT_TRUE(toasts.contains("!热词设置没有生效，请稍后重试"));
  // After a failure the old id is not used in its place: the stream opens with no vocabulary at
  // all. Hot words are an extra, so the meeting still reaches Transcribing.
  EXPECT_TRUE(argsOf(kStartTingwu)[0][0]["phraseId"].is_null());
  EXPECT_EQ(c().phase(), Phase::Transcribing);
}

TEST_F(LiveStreamOpenerTest, WithoutCredentialsTheVocabularyIdStays) {
  useTingwu();
  token.reset();
  storeHotwords(R"([{"word":"Parlivo","weight":3}])");
  platform.prefs.setValue("ov-phrase-id", "old-id");
  make();
  LogCapture log;
  // Lets the work queued by start-up finish first, since the opener is then called directly,
  // without a session.
  FakeClock::settle();
  const auto id = await(tingwuOpener().ensurePhraseId(config.start));
  // The caller gets no id, but the stored "old-id" is kept, so a passing lack of credentials does
  // not lose the vocabulary.
  EXPECT_EQ(id, std::nullopt);
  EXPECT_EQ(tingwuOpener().phraseId(), QStringLiteral("old-id"));
  EXPECT_TRUE(log.contains("[hotword] skipped: no STS credentials"));
  EXPECT_EQ(calls(kSyncHotwords), 0);
}

TEST_F(LiveStreamOpenerTest, QwenVocabularyAndHints) {
  // The spaces around the first word are trimmed, which makes it equal to the fourth; the later
  // weight 7 wins, and the word is listed once, in first place. The word of 16 characters is
  // dropped while the one of 15 stays, and the weight 80 is cut to 50.
  storeHotwords(R"([{"word":"  Parlivo  ","weight":0},{"word":"一二三四五六七八九十一二三四五六","weight":3},
                    {"word":"DashScope","weight":80},{"word":"Parlivo","weight":7},{"word":"十五个字十五个字十五个字十五个","weight":2}])");
  make();
  EXPECT_EQ(qwenVocabulary(c().hotwords()->words()),
            QStringLiteral(R"({"Parlivo":7,"DashScope":50,"十五个字十五个字十五个字十五个":2})"));
  platform.prefs.remove("ov-hotwords");
  // A new controller is needed to read the list again. Without words the vocabulary is the empty
  // object "{}", not an empty text.
  make();
  EXPECT_EQ(qwenVocabulary(c().hotwords()->words()), QStringLiteral("{}"));
  // The app's language codes are mapped to hints: "cn" gives "zh", "fspk" gives two languages, and
  // "yue" gives none, so no hint is sent for it.
  EXPECT_EQ(qwenHintsFor("cn"), QStringList{"zh"});
  EXPECT_EQ(qwenHintsFor("fspk"), (QStringList{"zh", "en"}));
  EXPECT_TRUE(qwenHintsFor("yue").isEmpty());
}

TEST_F(LiveStreamOpenerTest, QwenStartTakesHintsVocabularyAndTheTranslationTarget) {
  // The source language and the targets are read from the "tingwu" section even though Qwen is the
  // provider. Of the targets "ko" and "en" the first is taken, so the captions go into 韩文.
  raw = Json::parse(R"({"tingwu":{"sourceLanguage":"ja","translationTargets":["ko","en"]}})");
  storeHotwords(R"([{"word":"会議","weight":4}])");
  make();
  start();
  const json q = argsOf(kStartQwen)[0][0];
  EXPECT_EQ(q["languageHints"], json::array({"ja"}));
  EXPECT_EQ(q["vocabulary"], R"({"会議":4})");
  EXPECT_EQ(c().opener().translationTarget(), QStringLiteral("韩文"));
  EXPECT_EQ(c().directionLabel(), QStringLiteral("→ 韩文"));
  // An unknown code has no name. QString compares null and empty as equal, so either result
  // passes.
  EXPECT_EQ(translationTargetName("xx"), QString());
}

}  // namespace
}  // namespace parlivo::testing
