// The settings panel over the live panel's controller: the tint and the idle pause go to the
// controller (which stores them), hot-word changes and a save re-apply the configuration, the
// controller's later changes reach the open panel, and the QML opener calls back on later turns.
#include <gtest/gtest.h>

#include <QJSEngine>

#include "../live/live_fixture.h"
#include "asr_tingwu/tingwu_provider.h"
#include "hotwords/hotword_store.h"
#include "panel/settings_opener.h"

namespace parlivo::testing {
namespace {

// Opens a settings panel on the live controller and checks the traffic both ways. What is chosen
// in the panel lands in the controller and its stored preferences, and what the controller changes
// later shows in the panel. The fixture keeps the controller's own services and swaps in fixed
// loads, a recorded save and a counted close. A test calls make() before open(), because the
// services are built from c(). Results that arrive on a later turn of the event loop are waited
// for.
class SettingsOverLiveTest : public LiveFixture {
 protected:
  std::unique_ptr<SettingsPanelState> open() {
    // The controller's services stay in place except for the loads, the save and the close, so
    // tint, idle pause and hot words still reach the real controller.
    SettingsServices s = settingsServicesFor(c(), nullptr);
    s.loadRaw = []() -> QCoro::Task<Json> { co_return Json::parse(R"({"tingwu":{"sourceLanguage":"en"}})"); };
    s.loadProvider = []() -> QCoro::Task<const AsrProvider*> { co_return &tingwuProvider(); };
    s.saveSettings = [this](LanguageSettings settings) -> QCoro::Task<> {
      saved << settings.sourceLanguage;
      co_return;
    };
    s.onClose = [this] { ++closes; };
    auto state = std::make_unique<SettingsPanelState>(std::move(s));
    // Opening starts the load coroutines; settling the fake clock afterwards lets them finish
    // before a test touches the panel.
    state->_open();
    FakeClock::settle();
    return state;
  }
  QStringList saved;
  int closes = 0;
};

TEST_F(SettingsOverLiveTest, TintAndIdlePauseGoToTheController) {
  make();
  auto state = open();
  EXPECT_EQ(state->tintValue(), int(GlassTint::Medium));
  EXPECT_TRUE(state->pauseIdle());
  state->chooseTint(int(GlassTint::Light));
  state->choosePauseIdle(false);
  EXPECT_EQ(c().tint(), GlassTint::Light);
  EXPECT_EQ(platform.prefs.value("ov-theme").toString(), "light");
  EXPECT_FALSE(c().pauseIdle());
  // The default passed here is true, so a key that was never written would fail the check; false
  // has to be really stored.
  EXPECT_EQ(platform.prefs.value("ov-pause-idle").toBool(true), false);
}

TEST_F(SettingsOverLiveTest, SavingWhileNotStreamingSetsIdle) {
  make();
  // Starting from NoConfig makes the Idle phase at the end proof that the save re-applied the
  // configuration.
  c().setPhase(Phase::NoConfig);
  auto state = open();
  // The loaded source is "en", so "cn" in the saved list comes from this choice and not from the
  // load.
  state->chooseSource("cn");
  await(state->_closeAndSave());
  EXPECT_EQ(saved, QStringList{"cn"});
  EXPECT_EQ(closes, 1);
  ASSERT_TRUE(waitUntil([&] { return c().phase() == Phase::Idle; }));
}

TEST_F(SettingsOverLiveTest, WhatASaveCouldNotWriteIsToldInThePanelsToast) {
  make();
  QStringList toasts;
  QObject::connect(&c(), &LiveSessionController::toast,
                   [&](const QString& message, bool ok) { toasts << (ok ? "ok:" : "warning:") + message; });
  SettingsServices s = settingsServicesFor(c(), nullptr);
  s.loadRaw = []() -> QCoro::Task<Json> { co_return Json::parse(R"({"tingwu":{}})"); };
  s.loadProvider = []() -> QCoro::Task<const AsrProvider*> { co_return &tingwuProvider(); };
  s.saveSettings = [](LanguageSettings) -> QCoro::Task<> {
    // The co_return after the throw is never reached, but it makes the lambda a coroutine: the
    // error is then kept in the task and rethrown to whoever awaits it, instead of escaping from
    // the call itself.
    throw ConfigWriteError(QStringLiteral("cannot save the configuration"), QStringLiteral("/etc/parlivo/asr.json"));
    co_return;
  };
  SettingsPanelState state(std::move(s));
  state._open();
  FakeClock::settle();
  await(state._closeAndSave());
  // The toast names the path carried by the error rather than the error's own message, and
  // comparing the whole list also rules out a second toast.
  EXPECT_EQ(toasts, QStringList{"warning:识别与翻译设置未保存：无法写入 /etc/parlivo/asr.json"});
}

TEST_F(SettingsOverLiveTest, AnAddedHotWordReappliesTheConfiguration) {
  make();
  c().setPhase(Phase::NoConfig);
  auto state = open();
  state->setHotwordText("Parlivo");
  await(state->_addHotword());
  EXPECT_EQ(c().hotwords()->count(), 1);
  ASSERT_TRUE(waitUntil([&] { return c().phase() == Phase::Idle; }));
}

TEST_F(SettingsOverLiveTest, TheOpenerCallsBackOnLaterTurnsAndFollowsTheController) {
  make();
  QJSEngine js;
  // Both callbacks push into this one script array, so it records which ran and in what order.
  js.globalObject().setProperty("calls", js.newArray());
  QJSValue setMode = js.evaluate("(function (m) { calls.push('mode:' + m); })");
  QJSValue close = js.evaluate("(function () { calls.push('close'); })");
  SettingsOpener opener;
  SettingsPanelState* state = opener.open(&c(), int(UiMode::Dark), setMode, close);
  ASSERT_TRUE(state);
  // The opener hands back a raw pointer that the test must delete. Declared after the engine and
  // the opener, the owner is destroyed before them.
  std::unique_ptr<SettingsPanelState> owned(state);
  EXPECT_EQ(state->bridgeStatus(), "starting");
  state->chooseMode(int(UiMode::Light));
  EXPECT_EQ(js.evaluate("calls.length").toInt(), 0) << "not inside the tap";
  // The joined text is exactly "mode:1", Light being 1, which also shows that the close callback
  // was not called.
  ASSERT_TRUE(waitUntil([&] { return js.evaluate("calls.join(',')").toString() == "mode:1"; }));
  c().setTint(GlassTint::Heavy);
  EXPECT_EQ(state->tintValue(), int(GlassTint::Heavy));
  c().setPauseIdle(false);
  EXPECT_FALSE(state->pauseIdle());
}

}  // namespace
}  // namespace parlivo::testing
