// The translation of final captions on the Qwen path: batches after the debounce, no key no
// translation, and captions that keep failing do not hold back later ones.
#include <gtest/gtest.h>

#include "live_fixture.h"

namespace parlivo::testing {
namespace {

using LiveTranslationTest = LiveFixture;

TEST_F(LiveTranslationTest, TenFinalsAreTranslatedInPassesOfSixAndFour) {
  raw = Json::parse(R"({"tingwu":{"translationTargets":["en"]}})");
  make();
  start();
  for (int i = 1; i <= 10; ++i) emitLine(kStartQwen, finalLine(sentence(i), i * 1000, i * 1000 + 800));
  clock.advance(Millis(799));
  EXPECT_TRUE(translated.isEmpty());
  clock.advance(Millis(1));
  EXPECT_EQ(translated.size(), 6);
  clock.advance(Millis(800));
  EXPECT_EQ(translated.size(), 10);
  for (const EntryRef& e : c().transcript()->entries()) EXPECT_TRUE(e->translation.startsWith("[英文] "));
  clock.advance(Millis(2'000));
  EXPECT_EQ(translated.size(), 10);
  ASSERT_TRUE(waitUntil([&] { return c().transcript()->storesInFlight() == 0; }));
  // Each line was stored again with its translation.
  int withTranslation = 0;
  for (const json& a : argsOf(kSaveTranscript)) withTranslation += a[5] != "" ? 1 : 0;
  EXPECT_EQ(withTranslation, 10);
}

TEST_F(LiveTranslationTest, NoLanguageModelKeyMeansNoTranslation) {
  raw = Json::parse(R"({"tingwu":{"translationTargets":["en"]}})");
  llm.apiKey.clear();
  make();
  start();
  emitLine(kStartQwen, finalLine("没有密钥就不翻译", 0, 800));
  clock.advance(Millis(2'000));
  EXPECT_TRUE(translated.isEmpty());
}

TEST_F(LiveTranslationTest, UntranslatableCaptionsDoNotStarveLaterOnes) {
  raw = Json::parse(R"({"tingwu":{"translationTargets":["en"]}})");
  make();
  start();
  ASSERT_EQ(c().opener().translationTarget(), QStringLiteral("英文"));
  for (int i = 1; i <= 7; ++i) {
    const QString text = sentence(i);
    if (i <= 6) failTranslationOf << text;
    emitLine(kStartQwen, finalLine(text, i * 1000, i * 1000 + 900));
  }
  // Every further change of the transcript brings another pass.
  for (int pass = 0; pass < 4; ++pass) {
    clock.advance(Millis(900));
    c().transcript()->addManualNote(QStringLiteral("备注 %1").arg(pass));
  }
  clock.advance(Millis(900));
  ASSERT_GE(c().transcript()->entries().size(), 7u);
  const EntryRef seventh = c().transcript()->entries()[6];
  EXPECT_EQ(seventh->translation, QStringLiteral("[英文] ") + sentence(7));
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(translated.count(sentence(i)), 3) << i;
  EXPECT_TRUE(c().transcript()->entries()[0]->translation.isEmpty());
}

}  // namespace
}  // namespace parlivo::testing
