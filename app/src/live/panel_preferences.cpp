/*
 * Holds the panel's tint, flags and direction label in memory and announces changes through
 * LiveAccess. Choosing a tint, setting the idle pause and finishing the onboarding also write the
 * preference, while the restore methods change only the values in memory. The direction label
 * comes from the provider configuration and is not stored here.
 */
#include "live/panel_preferences.h"

#include "live/live_access.h"
#include "live/live_services.h"
#include "parlivo/platform.h"

namespace parlivo {
namespace {

const QString kPauseIdleKey = QStringLiteral("ov-pause-idle");
const QString kOnboardedKey = QStringLiteral("ov-onboarded");

}  // namespace

PanelPreferences::PanelPreferences(LiveAccess& live, const LiveServices& services,
                                   std::function<QCoro::Task<AsrConfig>()> loadConfigInBackground)
    : live_(live),
      prefs_(services.platform.preferences()),
      life_(services.life),
      loadConfigInBackground_(std::move(loadConfigInBackground)) {}

void PanelPreferences::restoreTint() {
  if (prefs_.contains(kGlassTintKey) && life_->mounted) {
    const GlassTint tint = glassTintFromText(prefs_.stringValue(kGlassTintKey).value_or(QString()));
    if (tint != tint_) {
      tint_ = tint;
      live_.changed(LiveAccess::Change::Tint);
    }
  }
}

void PanelPreferences::setTint(GlassTint tint) {
  if (tint != tint_) {
    tint_ = tint;
    live_.changed(LiveAccess::Change::Tint);
  }
  // Written even when the tint is unchanged, so choosing the default Medium still leaves a stored
  // value for restoreTint to find.
  prefs_.setValue(kGlassTintKey, glassTintText(tint));
}

void PanelPreferences::setPauseIdleValue(bool on) {
  if (pauseIdle_ == on) return;
  pauseIdle_ = on;
  live_.changed(LiveAccess::Change::PauseIdle);
}

void PanelPreferences::setPauseIdle(bool on) {
  setPauseIdleValue(on);
  prefs_.setValue(kPauseIdleKey, on);
}

// Changes only what is shown. Unless finishOnboarding has stored its flag, the next restoreFlags
// shows the onboarding again.
void PanelPreferences::setShowOnboarding(bool show) {
  if (showOnboarding_ == show) return;
  showOnboarding_ = show;
  live_.changed(LiveAccess::Change::Onboarding);
}

void PanelPreferences::finishOnboarding() {
  setShowOnboarding(false);
  prefs_.setValue(kOnboardedKey, true);
}

void PanelPreferences::restoreFlags() {
  setPauseIdleValue(prefs_.boolValue(kPauseIdleKey).value_or(true));
  // The stored flag is the opposite of the shown one: absent or false shows the onboarding, true
  // hides it.
  setShowOnboarding(!prefs_.boolValue(kOnboardedKey).value_or(false));
}

void PanelPreferences::setClickThroughHotkeyReady(bool ready) {
  if (clickThroughHotkeyReady_ == ready) return;
  clickThroughHotkeyReady_ = ready;
  live_.changed(LiveAccess::Change::ClickThroughHotkey);
}

void PanelPreferences::setDirectionLabel(const QString& label) {
  directionLabel_ = label;
  live_.changed(LiveAccess::Change::DirectionLabel);
}

QCoro::Task<> PanelPreferences::loadDirection() {
  // The files are read on a worker: the panel may be gone when they are.
  const std::shared_ptr<LiveLife> life = life_;
  AsrConfig config;
  try {
    // The call is inside the try along with the await, so a loader that throws before it returns a
    // task also leaves the label alone.
    auto loading = loadConfigInBackground_();
    config = co_await std::move(loading);
  } catch (const std::exception&) {
    co_return;  // the label stays as it is
  }
  // Tested through the local copy, because this object and its life_ member may be gone after the
  // wait.
  if (!life->mounted) co_return;
  if (const std::optional<QString> label = config.provider().directionLabel(config.start)) setDirectionLabel(*label);
}

}  // namespace parlivo
