// The settings panel's state over a temporary configuration (ConfigFixture), preferences in
// memory and a fake core, with the live panel's handlers recorded.
#pragma once

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

#include "core_client/core_client.h"
#include "config_fixture.h"
#include "fake_clock.h"
#include "fake_core_binding.h"
#include "fake_platform.h"
#include "hotwords/hotword_store.h"
#include "settings/bridge_link.h"
#include "settings/settings_panel_state.h"
#include "speakers/speaker_config.h"
#include "test_support.h"

namespace parlivo::testing {

// Hands a test one SettingsServices whose callbacks append plain strings to lists instead of
// acting, so comparing a whole list checks the order and number of calls together. services() can
// be altered before it goes to open(), which is how a single dependency is replaced. The callbacks
// and pointers refer back to the fixture, so a state built from them must not outlive it. The
// constructor answers the voiceprint query with an empty list, and a test that wants entries sets
// its own reply before opening.
class SettingsFixture : public ConfigFixture {
 protected:
  SettingsFixture() { fake_->reply(QStringLiteral("api::diarize::list_voiceprints"), json::array()); }

  SettingsServices services() {
    SettingsServices s;
    s.core = core_;
    s.platform = &platform_;
    s.clock = &clock_;
    s.speakers = &speakers_;
    s.hotwords = &hotwords_;
    s.bridge = &bridge_;
    s.onClose = [this] { events_ << "close"; };
    s.onSaved = [this] { events_ << "saved"; };
    s.onHotwordsChanged = [this] { events_ << "hotwords"; };
    s.onTint = [this](GlassTint t) { events_ << "tint:" + glassTintText(t); };
    s.onMode = [this](UiMode m) { events_ << "mode:" + uiModeText(m); };
    // arg() formats the bool as a number, so false is recorded as "pauseIdle:0".
    s.onPauseIdle = [this](bool on) { events_ << QStringLiteral("pauseIdle:%1").arg(on); };
    s.toast = [this](const QString& message, bool ok) { toasts_ << (ok ? "ok:" : "warning:") + message; };
    s.launcher = [this](QString program, QStringList args) -> QCoro::Task<LaunchResult> {
      launched_ << program + " " + args.join(' ');
      // A program without an entry gets a default LaunchResult, which the pairing tests use for a
      // browser that is not installed.
      co_return launchResults_.value(program, LaunchResult{});
    };
    return s;
  }

  // A state whose opening loads have run.
  std::unique_ptr<SettingsPanelState> open(SettingsServices s) {
    auto state = std::make_unique<SettingsPanelState>(std::move(s));
    state->_open();
    EXPECT_TRUE(waitUntil([&] { return !state->loading(); }));
    FakeClock::settle();
    return state;
  }
  std::unique_ptr<SettingsPanelState> open() { return open(services()); }

  QString configPath() const { return cwd() + "/config/asr.json"; }
  Json writtenConfig() const { return Json::parse(readFile(configPath()).toStdString()); }

  // Declaration order matters here: core_ is built from fake_ and hotwords_ from platform_.prefs,
  // so the sources have to come first.
  std::shared_ptr<FakeCoreBinding> fake_ = std::make_shared<FakeCoreBinding>();
  std::shared_ptr<CoreClient> core_ = std::make_shared<CoreClient>(fake_);
  FakePlatform platform_;
  FakeClock clock_{QDateTime(QDate(2026, 3, 14), QTime(9, 30))};
  SpeakerConfig speakers_;
  HotwordStore hotwords_{platform_.prefs};
  StaticBridgeLink bridge_;
  QStringList events_;
  QStringList toasts_;  // "ok:" or "warning:" and the text
  QStringList launched_;
  QHash<QString, LaunchResult> launchResults_;
};

}  // namespace parlivo::testing
