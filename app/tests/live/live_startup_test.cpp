// Start-up, the panel's preferences, hot-word synchronisation, the Qwen inputs, configuration
// changes, the caption translation, the permission notice, the automatic test run and dispose.
#include <gtest/gtest.h>

#include "hotwords/hotword_store.h"
#include "live_fixture.h"

namespace parlivo::testing {
namespace {

// Each test sets up the preferences, the configuration or the environment before make(), because
// the start-up reads them there; a value stored later is seen only by the next make(). The clock
// is fake, so delays are checked just before and at their end without real waiting.
class LiveStartupTest : public LiveFixture {
 protected:
  void storeHotwords(const char* jsonList) { platform.prefs.setValue("ov-hotwords", QString::fromUtf8(jsonList)); }
};

TEST_F(LiveStartupTest, StartUpStopsWhatAPreviousRunLeftAndReadsThePreferences) {
  platform.prefs.setValue("ov-theme", "heavy");
  platform.prefs.setValue("ov-pause-idle", false);
  platform.prefs.setValue("ov-phrase-id", "vocab-9");
  make();
  // Only the first four calls are compared, so start-up may call more after them. Both channels'
  // diarizers are stopped, selfSpeaker before others, though only others is enabled by default.
  const QStringList first = binding->callNames().mid(0, 4);
  EXPECT_EQ(first, (QStringList{kStopCapture, kStopAll, kStopDiar, kStopDiar}));
  EXPECT_EQ(argsOf(kStopDiar), (QList<json>{json::array({"selfSpeaker"}), json::array({"others"})}));
  EXPECT_EQ(c().tint(), GlassTint::Heavy);
  EXPECT_FALSE(c().pauseIdle());
  EXPECT_TRUE(c().showOnboarding());  // "ov-onboarded" absent
  EXPECT_EQ(tingwuOpener().phraseId(), QStringLiteral("vocab-9"));
  EXPECT_EQ(c().phase(), Phase::Idle);
  EXPECT_EQ(c().enabledTags(), QList<SpeakerTag>{SpeakerTag::Others});
}

TEST_F(LiveStartupTest, TintAndOnboardingPreferences) {
  // Only the stored texts "light" and "heavy" choose their tint. An unknown text, a number and a
  // missing key all end in Medium, so a damaged preference still gives a usable panel.
  struct Case {
    QJsonValue stored;
    GlassTint tint;
  };
  const Case cases[] = {{QJsonValue("light"), GlassTint::Light},
                        {QJsonValue("heavy"), GlassTint::Heavy},
                        {QJsonValue("dark"), GlassTint::Medium},
                        {QJsonValue(3), GlassTint::Medium},
                        {QJsonValue(QJsonValue::Undefined), GlassTint::Medium}};
  for (const Case& k : cases) {
    // Undefined stands for a missing key. It has to be removed, or the 3 stored by the round
    // before would still be there and the case would test that again.
    if (k.stored.isUndefined())
      platform.prefs.remove("ov-theme");
    else
      platform.prefs.setValue("ov-theme", k.stored);
    make();
    EXPECT_EQ(c().tint(), k.tint);
  }
  c().setTint(GlassTint::Light);
  EXPECT_EQ(platform.prefs.stringValue("ov-theme"), QStringLiteral("light"));
  // The flag is stored before a second make(), since the controller decides at start-up whether to
  // show the onboarding. Opening it by hand afterwards still works with the flag set.
  platform.prefs.setValue("ov-onboarded", true);
  make();
  EXPECT_FALSE(c().showOnboarding());
  c().setShowOnboarding(true);
  c().finishOnboarding();
  EXPECT_FALSE(c().showOnboarding());
  EXPECT_EQ(platform.prefs.boolValue("ov-onboarded"), true);
  c().setPauseIdle(false);
  EXPECT_EQ(platform.prefs.boolValue("ov-pause-idle"), false);
}

TEST_F(LiveStartupTest, TheDirectionLabelComesFromTheTingwuSection) {
  useTingwu();
  // With two targets the label shows just the first one, so "en" appears and "ja" does not.
  config.startAs<TingwuStartConfig>()->translationTargets = {"en", "ja"};
  make();
  EXPECT_EQ(c().directionLabel(), QStringLiteral("cn → en"));
}

TEST_F(LiveStartupTest, SavingSettingsWhileNotStreamingGoesIdle) {
  // The empty access key makes the start end in NoConfig without a stream. That is the state from
  // which saving the settings must lead back to Idle.
  useTingwu(QString());
  make();
  start();
  ASSERT_EQ(c().phase(), Phase::NoConfig);
  c().settingsSaved();
  clock.advance(Millis(0));
  EXPECT_EQ(c().phase(), Phase::Idle);
}

TEST_F(LiveStartupTest, AConfigurationChangeReopensTingwuSessions) {
  useTingwu();
  make();
  // The second channel is switched on so that the order across channels can be seen: others is
  // stopped and started again before selfSpeaker is touched.
  c().toggleChannel("selfSpeaker");
  start();
  const int from = callCount();
  c().applyConfigNow();
  // A change is not applied at once: 1,499 ms after the request the core has still heard nothing.
  // The next 3,000 ms leave room for the delay to end and for both channels to reopen.
  clock.advance(Millis(1'499));
  EXPECT_TRUE(callsSince(from).isEmpty());
  clock.advance(Millis(3'000));
  EXPECT_EQ(callsSince(from), (QStringList{kStopStreaming, kStartTingwu, kStopStreaming, kStartTingwu}));
  EXPECT_EQ(argsOf(kStopStreaming), (QList<json>{json::array({"others"}), json::array({"selfSpeaker"})}));
  EXPECT_TRUE(c().isLive(SpeakerTag::Others));
  EXPECT_TRUE(c().isLive(SpeakerTag::SelfSpeaker));
  EXPECT_EQ(c().phase(), Phase::Transcribing);

  // Another provider is not reopened: the change waits for the next start.
  useQwen();
  const int again = callCount();
  c().applyConfigNow();
  clock.advance(Millis(5'000));
  EXPECT_TRUE(callsSince(again).isEmpty());
}

TEST_F(LiveStartupTest, ThePermissionNoticeComesOncePerCooldown) {
  MethodChannel host(QStringLiteral("orvelle/permissions"), ChannelEnd::Host);
  QVariantMap answer{{"mic", false}, {"screen", false}};
  // The handler captures the map by reference, so assigning to answer later changes what the next
  // permission query gets. It is installed before make() so that the first query already finds it.
  host.setHandler([&](const QString&, const QVariant&, MethodReply reply) { reply(MethodResult::success(answer)); });
  make();
  clock.advance(Millis(100));
  EXPECT_EQ(c().missingPermissions(), (QStringList{"麦克风", "系统音频录制"}));
  EXPECT_EQ(notices, QStringList{"需要授权"});

  // A microphone that delivers levels is not reported missing.
  c().toggleChannel("selfSpeaker");
  // The host still answers that the microphone is not granted. A level as low as 0.001 is proof
  // enough that it works, so only the system audio stays in the list.
  level(SpeakerTag::SelfSpeaker, 0.001f);
  clock.advance(Millis(100));
  EXPECT_EQ(c().missingPermissions(), QStringList{"系统音频录制"});

  // Empty in between, then missing again within 600 s: no second notice; after it: one.
  answer = {{"mic", true}, {"screen", true}};
  // Nothing here asks for a new check; 4 s is long enough for the controller to query the
  // permissions again by itself.
  clock.advance(Millis(4'000));
  EXPECT_TRUE(c().missingPermissions().isEmpty());
  answer = {{"mic", true}, {"screen", false}};
  clock.advance(Millis(4'000));
  EXPECT_EQ(c().missingPermissions(), QStringList{"系统音频录制"});
  EXPECT_EQ(notices.size(), 1);
  answer = {{"mic", true}, {"screen", true}};
  // The cooldown runs out while everything is granted, so no notice is due at its end. The second
  // one comes only when the screen permission goes missing again in the following 4 s.
  clock.advance(Millis(600'000));
  answer = {{"mic", true}, {"screen", false}};
  clock.advance(Millis(4'000));
  EXPECT_EQ(notices, (QStringList{"需要授权", "需要授权"}));
}

TEST_F(LiveStartupTest, TheAutomaticTestRunStartsAndStopsOnce) {
  struct Case {
    const char* value;
    qint64 seconds;
  };
  // "20" is taken as the run's length in seconds; "soon" is no number and falls back to 180.
  for (const Case& k : {Case{"20", 20}, Case{"soon", 180}}) {
    SCOPED_TRACE(k.value);
    ScopedEnvVar env("ORVELLE_AUTO_TEST", QByteArray(k.value));
    LogCapture log;
    make();
    // The run begins 5 s after start-up: nothing at 4,999 ms, the start at 5,000 ms.
    clock.advance(Millis(4'999));
    EXPECT_FALSE(log.contains("[auto] start"));
    clock.advance(Millis(1));
    EXPECT_TRUE(log.contains(QStringLiteral("[auto] start (run %1s)").arg(k.seconds)));
    EXPECT_TRUE(c().streaming());
    clock.advance(Millis(k.seconds * 1000));
    EXPECT_FALSE(log.contains("[auto] stop"));
    clock.advance(Millis(2'000));  // the start's capture checks came first
    EXPECT_TRUE(log.contains("[auto] stop"));
    EXPECT_EQ(c().phase(), Phase::Idle);
    EXPECT_FALSE(c().streaming());
  }
}

TEST_F(LiveStartupTest, DisposeEndsTimersSubscriptionsAndHotKeys) {
  make();
  platform.keys.registerHotKey("Ctrl+Shift+M", [] {});
  start();
  c().dispose();
  EXPECT_FALSE(c().mounted());
  EXPECT_TRUE(platform.keys.keys.isEmpty());
  // Counted after dispose, so the calls that dispose itself makes are left out. The 400 s that
  // follow outlast the delays and repeated checks seen in the tests above, and none may reach the
  // core.
  const int from = callCount();
  emitLine(kStartQwen, finalLine("释放之后的话", 0, 900));
  clock.advance(Millis(400'000));
  EXPECT_TRUE(c().transcript()->entries().empty());
  EXPECT_TRUE(callsSince(from).isEmpty()) << callsSince(from).join(",").toStdString();
  c().primary();  // does nothing once gone
  clock.advance(Millis(3'000));
  // The one call is from start() before dispose; primary() has added none.
  EXPECT_EQ(calls(kStartQwen), 1);
}

}  // namespace
}  // namespace parlivo::testing
