// The settings panel's state: the opening loads, the edits, the save on close through the
// local configuration (remote values and keys are never written), the early close, the
// pairing, hot words and the appearance handlers.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include "llm/ai_templates.h"
#include "parlivo/log.h"
#include "settings_fixture.h"
#include "theme/theme_flag.h"
#include "webhook/webhook_push.h"

namespace parlivo::testing {
namespace {

// Checks the panel's state without QML, calling the methods the controls would call and then
// comparing the file, the preferences and the recorded events. A test writes its configuration
// first, opens a state, edits it and awaits _closeAndSave(), since edits reach the disk only at
// closing; hot words and appearance changes take effect at once. This document is the usual
// starting point: its values differ from the defaults, so a field that was not loaded shows up,
// and it carries entries the panel does not edit, so a save that drops them shows up too.
const QByteArray kTingwuDoc = R"({
  "provider": "tingwu",
  "tingwu": {"accessKeyId": "LOCALID", "region": "cn-shanghai", "sourceLanguage": "en",
             "translationTargets": ["ja"], "outputLevel": 1, "diarizationEnabled": true},
  "other": {"kept": 1}
})";

class SettingsStateTest : public SettingsFixture {};

TEST_F(SettingsStateTest, LoadsEveryFieldAtOpening) {
  writeFile(configPath(), kTingwuDoc);
  platform_.prefs.values.insert(kCustomPromptKey, "只要结论");
  platform_.prefs.values.insert(kWebhookKey, "https://hooks.slack.com/services/T/B/x");
  auto state = open();
  EXPECT_EQ(state->sourceLanguage(), "en");
  EXPECT_EQ(state->translationTarget(), "ja");
  EXPECT_EQ(state->outputLevel(), 1);
  EXPECT_TRUE(state->diarization());
  EXPECT_EQ(state->provider().name(), "tingwu");
  EXPECT_EQ(state->promptText(), "只要结论");
  EXPECT_EQ(state->webhookText(), "https://hooks.slack.com/services/T/B/x");
  EXPECT_EQ(state->sourceOptions().size(), 7) << "the Tingwu table";
  // The index is a row in the provider's option list, so looking the row up again proves that list
  // and index belong together.
  EXPECT_EQ(state->sourceOptions()[state->sourceIndex()].toMap()["code"], "en");
  EXPECT_EQ(state->targetOptions()[state->targetIndex()].toMap()["label"], "日本語");
}

TEST_F(SettingsStateTest, MissingValuesLoadTheirDefaults) {
  struct Case {
    const char* what;
    QByteArray doc;
    QString source;
    int level;
    bool diarization;
  };
  // A value of the wrong type counts as missing: the text "1" gives level 2, not 1. An absent
  // language becomes "cn", whereas a code that neither table knows becomes "multilingual". "de" is
  // kept as it is, because one of the tables has it.
  const Case cases[] = {
      {"no tingwu section", R"({"provider":"tingwu"})", "cn", 2, false},
      {"a tingwu that is not an object", R"({"provider":"generic","tingwu":[1]})", "cn", 2, false},
      {"an unknown code", R"({"tingwu":{"sourceLanguage":"xx","outputLevel":"1"}})", "multilingual", 2, false},
      {"a code only Qwen knows", R"({"tingwu":{"sourceLanguage":"de","diarizationEnabled":true}})", "de", 2, true},
  };
  for (const Case& c : cases) {
    writeFile(configPath(), c.doc);
    auto state = open();
    EXPECT_EQ(state->sourceLanguage(), c.source) << c.what;
    EXPECT_EQ(state->translationTarget(), "") << c.what;
    EXPECT_EQ(state->outputLevel(), c.level) << c.what;
    EXPECT_EQ(state->diarization(), c.diarization) << c.what;
  }
}

TEST_F(SettingsStateTest, ACodeTheProvidersTableLacksShowsMultilingualAndIsWrittenBackUnchanged) {
  writeFile(configPath(), R"({"provider":"tingwu","tingwu":{"sourceLanguage":"de"}})");
  auto state = open();
  // The fallback row is for display only. The state still holds "de", so closing without a choice
  // must not turn what is shown into what is stored.
  EXPECT_EQ(state->sourceOptions()[state->sourceIndex()].toMap()["code"], "multilingual");
  await(state->_closeAndSave());
  EXPECT_EQ(writtenConfig()["tingwu"]["sourceLanguage"], "de");
}

TEST_F(SettingsStateTest, SaveWritesTheEditsIntoTheLocalTingwuSectionOnly) {
  writeFile(configPath(), kTingwuDoc);
  // A remote configuration with another key: merged into what the app uses, never written.
  writeRemoteCache(Json::parse(R"({"tingwu":{"accessKeyId":"REMOTE","appKey":"RKEY"}})"), clock_.nowEpochMs());
  // Guards the rest of the test: if the remote values were not merged in, finding LOCALID in the
  // file afterwards would prove nothing.
  ASSERT_EQ(AsrConfig::loadRaw(clock_)["tingwu"]["accessKeyId"], "REMOTE") << "the remote values are in use";
  auto state = open();
  state->chooseSource("cn");
  state->chooseTarget("en");
  state->chooseOutputLevel(2);
  // The document has diarization on, so one toggle turns it off.
  state->toggleDiarization();
  state->setPromptText("列出待办");
  // The surrounding spaces are there to be trimmed by the save; the preference checked below has
  // none.
  state->setWebhookText("  https://open.feishu.cn/open-apis/bot/v2/hook/abc  ");
  await(state->_closeAndSave());
  EXPECT_EQ(events_, (QStringList{"saved", "close"}));
  EXPECT_EQ(state->footerMessage(), "已保存");
  EXPECT_TRUE(state->footerOk());

  const Json doc = writtenConfig();
  // The whole section is compared, so a leaked "appKey" would fail as surely as a wrong value. The
  // local key and region survive, and languageHints and speakerCount, absent from the document,
  // are added as an empty list and 0.
  const Json expected = Json::parse(R"({
    "accessKeyId": "LOCALID", "region": "cn-shanghai", "sourceLanguage": "cn",
    "translationTargets": ["en"], "outputLevel": 2, "diarizationEnabled": false,
    "languageHints": [], "speakerCount": 0})");
  EXPECT_EQ(doc["tingwu"], expected) << doc.dump(2);
  EXPECT_EQ(doc["other"]["kept"], 1);
  EXPECT_EQ(doc["provider"], "tingwu");
  EXPECT_EQ(platform_.prefs.value(kCustomPromptKey).toString(), "列出待办");
  EXPECT_EQ(platform_.prefs.value(kWebhookKey).toString(), "https://open.feishu.cn/open-apis/bot/v2/hook/abc");
}

// The counterpart of the defaults added in the test above: hints and a speaker count that are
// already in the file are not reset to an empty list and 0. An empty target code means no
// translation and is stored as [], not as a list holding an empty string.
TEST_F(SettingsStateTest, NoTranslationWritesAnEmptyListAndPresentHintsAndCountStay) {
  writeFile(configPath(), R"({"tingwu":{"translationTargets":["en"],"languageHints":["zh","en"],"speakerCount":3}})");
  auto state = open();
  state->chooseTarget("");
  EXPECT_EQ(state->targetOptions()[state->targetIndex()].toMap()["label"], "不翻译");
  await(state->_closeAndSave());
  const Json tingwu = writtenConfig()["tingwu"];
  EXPECT_EQ(tingwu["translationTargets"], Json::array());
  EXPECT_EQ(tingwu["languageHints"], Json::parse(R"(["zh","en"])"));
  EXPECT_EQ(tingwu["speakerCount"], 3);
}

TEST_F(SettingsStateTest, ATingwuThatIsNotAnObjectKeepsTheFileAndTheOtherPartsAreStillSaved) {
  writeFile(configPath(), R"({"tingwu":"broken"})");
  auto state = open();
  state->setPromptText("新的提示词");
  state->setWebhookText("https://hooks.slack.com/services/T/B/y");
  // Starts before the save, so the failure logged during it is captured.
  LogCapture log;
  await(state->_closeAndSave());
  EXPECT_EQ(readFile(configPath()), R"({"tingwu":"broken"})");
  EXPECT_EQ(platform_.prefs.value(kCustomPromptKey).toString(), "新的提示词");
  EXPECT_EQ(platform_.prefs.value(kWebhookKey).toString(), "https://hooks.slack.com/services/T/B/y");
  // Only a written configuration triggers "saved"; stored preferences alone do not, and the panel
  // closes regardless.
  EXPECT_EQ(events_, (QStringList{"close"})) << "the configuration did not change";
  EXPECT_EQ(toasts_, (QStringList{"warning:识别与翻译设置未保存：配置文件格式有误"}));
  EXPECT_TRUE(log.contains("[settings] save failed"));
}

// Each part that cannot be written is named in the toast; the others are written all the same.
TEST_F(SettingsStateTest, EveryPartIsWrittenWhenAnotherFailsAndTheFailuresAreToldInOneToast) {
  writeFile(configPath(), kTingwuDoc);
  struct Case {
    const char* what;
    bool configFails;
    bool prefsFail;
    QStringList toasts;
    QStringList events;
  };
  const QString configFile = cwd() + "/config/asr.json";
  // "saved" follows the configuration alone: it is missing when that write fails and present when
  // only the preferences fail. Two failed preferences share one toast, joined by "；".
  const Case cases[] = {
      {"all written", false, false, {}, {"saved", "close"}},
      {"the configuration fails", true, false, {"warning:识别与翻译设置未保存：无法写入 " + configFile}, {"close"}},
      {"the preferences fail", false, true, {"warning:自定义提示词未保存；推送地址未保存"}, {"saved", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_.clear();
    toasts_.clear();
    platform_.prefs.failWrites = c.prefsFail;
    SettingsServices s = services();
    if (c.configFails)
      s.saveSettings = [configFile](LanguageSettings) -> QCoro::Task<> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // exception is therefore kept in the task and rose where the save awaits it, as with a
        // real failed write, instead of escaping from the call itself.
        throw ConfigWriteError(QStringLiteral("cannot save the configuration: rename"), configFile);
        co_return;
      };
    auto state = open(std::move(s));
    state->chooseTarget("ko");
    state->setPromptText("提示");
    state->setWebhookText("https://hooks.slack.com/services/T/B/z");
    await(state->_closeAndSave());
    EXPECT_EQ(toasts_, c.toasts);
    EXPECT_EQ(events_, c.events);
    EXPECT_EQ(state->footerOk(), c.toasts.isEmpty());
    if (!c.configFails) EXPECT_EQ(writtenConfig()["tingwu"]["translationTargets"], Json::parse(R"(["ko"])"));
    // Memory holds the values even when the preferences file could not be written.
    EXPECT_EQ(platform_.prefs.value(kCustomPromptKey).toString(), "提示");
    EXPECT_EQ(platform_.prefs.value(kWebhookKey).toString(), "https://hooks.slack.com/services/T/B/z");
    // Empties the preferences so the next case cannot pass on values this one left in memory.
    platform_.prefs.values = {};
  }
}

// The fixture of the early close: the configuration's load is held, the user closes at once.
// The save waits for the load and writes what was loaded, not the panel's placeholders.
TEST_F(SettingsStateTest, ClosingBeforeTheLoadsCompleteWritesTheLoadedValues) {
  writeFile(configPath(), kTingwuDoc);
  auto released = std::make_shared<bool>(false);
  SettingsServices s = services();
  // Holds the load by polling the flag every 10 ms of the fake clock, so the test alone decides
  // when it finishes. The flag is shared because the lambda keeps its own reference to it.
  s.loadRaw = [released, this]() -> QCoro::Task<Json> {
    while (!*released) co_await clock_.sleep(Millis(10));
    co_return AsrConfig::loadRaw(clock_);
  };
  SettingsPanelState state(std::move(s));
  state._open();
  EXPECT_TRUE(state.loading());
  // The file says "en", so the placeholder and the loaded value can be told apart; writing "cn" at
  // the end would mean the save did not wait.
  EXPECT_EQ(state.sourceLanguage(), "cn") << "the placeholder until the load completes";
  state.closeAndSave();
  state.closeAndSave();  // a second tap while closing changes nothing
  FakeClock::settle();
  EXPECT_TRUE(events_.isEmpty()) << "nothing is saved before the load completes";
  EXPECT_EQ(readFile(configPath()), kTingwuDoc);

  *released = true;
  // The flag is set before the clock moves. The 10 ms sleep ends within these 20 ms, finds the
  // flag true and loads; with the order reversed it would find false and go back to sleep.
  clock_.advance(Millis(20));
  ASSERT_TRUE(waitUntil([&] { return events_.contains("close"); }));
  // Two calls to closeAndSave() must leave exactly one "saved" and one "close".
  EXPECT_EQ(events_, (QStringList{"saved", "close"}));
  const Json tingwu = writtenConfig()["tingwu"];
  EXPECT_EQ(tingwu["sourceLanguage"], "en");
  EXPECT_EQ(tingwu["translationTargets"], Json::parse(R"(["ja"])"));
  EXPECT_EQ(tingwu["outputLevel"], 1);
  EXPECT_EQ(tingwu["diarizationEnabled"], true);
}

TEST_F(SettingsStateTest, AnEditMadeBeforeItsLoadCompletesIsKept) {
  writeFile(configPath(), kTingwuDoc);
  platform_.prefs.values.insert(kWebhookKey, "https://old.example/hook");
  auto released = std::make_shared<bool>(false);
  SettingsServices s = services();
  s.loadRaw = [released, this]() -> QCoro::Task<Json> {
    while (!*released) co_await clock_.sleep(Millis(10));
    co_return AsrConfig::loadRaw(clock_);
  };
  SettingsPanelState state(std::move(s));
  state._open();
  // Edited while the load is still held. The load then brings "ja" for this field and must not
  // overwrite the choice, yet it still has to fill the fields nobody touched.
  state.chooseTarget("ko");
  *released = true;
  clock_.advance(Millis(20));
  ASSERT_TRUE(waitUntil([&] { return !state.loading(); }));
  EXPECT_EQ(state.translationTarget(), "ko");
  EXPECT_EQ(state.sourceLanguage(), "en") << "the fields the user left alone are loaded";
  await(state._closeAndSave());
  EXPECT_EQ(writtenConfig()["tingwu"]["translationTargets"], Json::parse(R"(["ko"])"));
  // The webhook was neither edited nor cleared, so closing must write back the loaded address
  // rather than an empty text.
  EXPECT_EQ(platform_.prefs.value(kWebhookKey).toString(), "https://old.example/hook");
}

TEST_F(SettingsStateTest, AFailedConfigurationLoadWritesNoConfiguration) {
  writeFile(configPath(), kTingwuDoc);
  SettingsServices s = services();
  s.loadRaw = []() -> QCoro::Task<Json> {
    // Stands for a configuration with a value of the wrong type. As the load produced nothing, the
    // state still holds placeholders, and saving them would replace the user's "en" and "ja".
    throw ConfigTypeError(QStringLiteral("tingwu.region: expected text"));
    co_return Json();
  };
  auto state = open(std::move(s));
  state->setPromptText("提示");
  await(state->_closeAndSave());
  EXPECT_EQ(readFile(configPath()), kTingwuDoc) << "the placeholders are never written";
  EXPECT_EQ(platform_.prefs.value(kCustomPromptKey).toString(), "提示");
  // A failed load is not reported as a failed save: "saved" still precedes "close", although the
  // file stays byte for byte the same.
  EXPECT_EQ(events_, (QStringList{"saved", "close"}));
}

TEST_F(SettingsStateTest, TheProviderChoosesTheLanguageTable) {
  writeFile(configPath(), R"({"provider":"qwen","qwen":{"apiKey":"k"},"tingwu":{"sourceLanguage":"de"}})");
  auto state = open();
  EXPECT_EQ(state->provider().name(), "qwen");
  // Eighteen entries against the seven of the Tingwu table. "de" now has a row of its own, where
  // the other table falls back to "multilingual".
  EXPECT_EQ(state->sourceOptions().size(), 18);
  EXPECT_EQ(state->sourceOptions()[state->sourceIndex()].toMap()["code"], "de");
}

TEST_F(SettingsStateTest, AppearanceAndIdlePauseGoToThePanelAtOnce) {
  writeFile(configPath(), "{}");
  auto state = open();
  state->chooseMode(int(UiMode::Light));
  state->chooseTint(int(GlassTint::Heavy));
  state->choosePauseIdle(false);
  // These handlers run inside the calls, with no await and no save between, and in the order of
  // the calls. The file check below confirms that applying a look does not write the configuration
  // early.
  EXPECT_EQ(events_, (QStringList{"mode:light", "tint:heavy", "pauseIdle:0"}));
  EXPECT_EQ(state->modeValue(), int(UiMode::Light));
  EXPECT_EQ(state->tintValue(), int(GlassTint::Heavy));
  EXPECT_FALSE(state->pauseIdle());
  EXPECT_EQ(readFile(configPath()), "{}") << "nothing is written before the panel closes";
}

TEST_F(SettingsStateTest, HotWordsAreAddedAndRemovedThroughTheStore) {
  writeFile(configPath(), "{}");
  auto state = open();
  // The spaces test the trimming: the stored word is "Parlivo", which is why the second attempt
  // without spaces counts as a duplicate. A new word gets weight 2.
  state->setHotwordText("  Parlivo ");
  await(state->_addHotword());
  EXPECT_EQ(state->hotwordText(), "");
  ASSERT_EQ(state->hotwordItems().size(), 1);
  EXPECT_EQ(state->hotwordItems()[0].toMap()["word"], "Parlivo");
  EXPECT_EQ(state->hotwordItems()[0].toMap()["weight"], 2);
  EXPECT_EQ(events_, (QStringList{"hotwords"}));

  state->setHotwordText("Parlivo");
  await(state->_addHotword());
  EXPECT_EQ(state->hotwordText(), "") << "cleared also when the store refused the word";
  // The hot word handler runs only when the store really changed, so a refused duplicate adds no
  // second event.
  EXPECT_EQ(events_.size(), 1) << "a word that exists changes nothing";

  // Removal goes by position in hotwordItems(), so the index is valid only for the list as it
  // stands at that moment.
  await(state->_removeHotword(0));
  EXPECT_TRUE(state->hotwordItems().isEmpty());
  EXPECT_EQ(events_, (QStringList{"hotwords", "hotwords"}));
}

TEST_F(SettingsStateTest, BridgeStatusAndCopyingThePairing) {
  writeFile(configPath(), "{}");
  auto state = open();
  // No set() has been called on the bridge yet, so it has no port and there is nothing to pair
  // with.
  EXPECT_EQ(state->bridgeStatusText(), "正在启动…");
  EXPECT_FALSE(state->canPair());
  // The second argument is the number of connected clients: 0 reads as not connected but already
  // allows pairing, and any of 1 or 2 used in these tests reads as connected.
  bridge_.set(17321, 0, "ws://127.0.0.1:17321#ABC234");
  EXPECT_EQ(state->bridgeStatusText(), "未连接");
  EXPECT_TRUE(state->canPair());
  bridge_.set(17321, 2, "ws://127.0.0.1:17321#ABC234");
  EXPECT_EQ(state->bridgeStatus(), "connected");
  EXPECT_EQ(state->bridgeStatusText(), "已连接");
  state->copyPairing();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "ws://127.0.0.1:17321#ABC234");
  EXPECT_EQ(state->footerMessage(), "连接串已复制");
  EXPECT_TRUE(state->footerOk());
}

TEST_F(SettingsStateTest, ThePairingAddressEncodesThePairingText) {
  // Follows JavaScript's encodeURIComponent: letters, digits and -_.!~*'() stay, a space becomes
  // %20 rather than a plus sign, and other characters are escaped byte by byte in UTF-8, so 配
  // gives %E9%85%8D. Escaping '#' is essential, since a bare one would start the fragment and cut
  // the code out of the "pair" parameter.
  EXPECT_EQ(ExtensionPairing::encodeUriComponent("ws://127.0.0.1:17321#AB2 ~*'()!-_."),
            "ws%3A%2F%2F127.0.0.1%3A17321%23AB2%20~*'()!-_.");
  EXPECT_EQ(ExtensionPairing::encodeUriComponent("配对"), "%E9%85%8D%E5%AF%B9");
  EXPECT_EQ(ExtensionPairing::address("ws://127.0.0.1:17321#ABC234"),
            "chrome-extension://" + ExtensionPairing::kExtensionId +
                "/options.html?pair=ws%3A%2F%2F127.0.0.1%3A17321%23ABC234");
}

TEST_F(SettingsStateTest, PairingReportsSuccessOnlyWhenABrowserStarted) {
  writeFile(configPath(), "{}");
  bridge_.set(17321, 0, "ws://127.0.0.1:17321#ABC234");
  const QString address = ExtensionPairing::address("ws://127.0.0.1:17321#ABC234");
  struct Case {
    const char* what;
    QHash<QString, LaunchResult> results;
    QStringList tried;
    bool ok;
  };
  // A launch counts as a success when the program started and either exited with 0 or is still
  // running, which is the empty exit code. Not starting, or any other exit code, moves on to
  // chromium; once one browser succeeds the next is not tried.
  const Case cases[] = {
      {"chrome hands over to the running browser", {{"google-chrome", {true, 0}}}, {"google-chrome"}, true},
      {"chrome becomes the browser", {{"google-chrome", {true, std::nullopt}}}, {"google-chrome"}, true},
      {"no chrome, chromium runs", {{"chromium", {true, 0}}}, {"google-chrome", "chromium"}, true},
      {"chrome fails, chromium runs",
       {{"google-chrome", {true, 1}}, {"chromium", {true, 0}}},
       {"google-chrome", "chromium"},
       true},
      {"both fail", {{"google-chrome", {true, 1}}, {"chromium", {true, 127}}}, {"google-chrome", "chromium"}, false},
      {"neither installed", {}, {"google-chrome", "chromium"}, false},
  };
  for (const Case& c : cases) {
    // A marker that shows whether the clipboard was touched: success must leave it alone, and only
    // when both browsers fail is the pairing text copied for pasting by hand.
    QGuiApplication::clipboard()->setText("before");
    launched_.clear();
    launchResults_ = c.results;
    auto state = open();
    await(state->_openExtensionPairing());
    QStringList expected;
    for (const QString& b : c.tried) expected << b + " " + address;
    EXPECT_EQ(launched_, expected) << c.what;
    if (c.ok) {
      EXPECT_EQ(state->footerMessage(), "已打开浏览器，扩展会自动填入连接串") << c.what;
      EXPECT_TRUE(state->footerOk()) << c.what;
      EXPECT_EQ(QGuiApplication::clipboard()->text(), "before") << c.what;
    } else {
      EXPECT_EQ(state->footerMessage(), "无法打开浏览器，连接串已复制，请粘贴到扩展设置") << c.what;
      EXPECT_FALSE(state->footerOk()) << c.what;
      EXPECT_EQ(QGuiApplication::clipboard()->text(), "ws://127.0.0.1:17321#ABC234") << c.what;
    }
  }
}

TEST_F(SettingsStateTest, TheRealLauncherReportsProgramsThatCannotStartOrFail) {
  // graceMs is shared by the whole process, so it is set for each step and put back to 3000 at the
  // end. Two seconds give /bin/false ample time to exit and report its code 1.
  ExtensionPairing::graceMs = 2000;
  EXPECT_FALSE(await(ExtensionPairing::launch("parlivo-no-such-browser", {})).started);
  const LaunchResult failed = await(ExtensionPairing::launch("/bin/false", {}));
  EXPECT_TRUE(failed.started);
  EXPECT_EQ(failed.exitCode, 1);
  // Far shorter than the one second that sleep runs, so the launch returns first and has no exit
  // code to report.
  ExtensionPairing::graceMs = 100;
  const LaunchResult running = await(ExtensionPairing::launch("/bin/sleep", {"1"}));
  EXPECT_TRUE(running.started);
  EXPECT_FALSE(running.exitCode.has_value()) << "still running after the grace time";
  ExtensionPairing::graceMs = 3000;
  // The process object goes once the program has ended.
  QTest::qWait(1500);
}

TEST_F(SettingsStateTest, ThePanelFollowsTheThemeThroughTheRegistry) {
  writeFile(configPath(), "{}");
  ThemeFlag::setLight(false);
  // Registers a speaker, found below as "s1", while the dark theme is on, so its colour can be
  // compared after the switch.
  speakers_.resolve(SpeakerTag::Others, QString("spk-1"));
  const QColor dark = speakers_.speaker("s1")->color;
  // The state must stay alive during the switch, because it is what passes the theme on to the
  // speaker registry; nothing else here resolves the speaker again.
  auto state = open();
  ThemeFlag::setLight(true);
  EXPECT_NE(speakers_.speaker("s1")->color, dark) << "recoloured without a resolve";
  // The flag is global and this test class has no TearDown to restore it, so the dark theme is put
  // back for the tests that follow.
  ThemeFlag::setLight(false);
}

}  // namespace
}  // namespace parlivo::testing
