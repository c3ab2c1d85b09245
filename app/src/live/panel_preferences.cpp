#include "live/panel_preferences.h"

#include "live/live_session_controller.h"
#include "parlivo/platform.h"

namespace parlivo {
namespace {

const QString kPauseIdleKey = QStringLiteral("ov-pause-idle");
const QString kOnboardedKey = QStringLiteral("ov-onboarded");

}  // namespace

PanelPreferences::PanelPreferences(LiveSessionController& live, std::shared_ptr<LiveLife> life)
    : live_(live), life_(std::move(life)) {}

void PanelPreferences::restoreTint() {
  const Preferences& prefs = live_.platform().preferences();
  if (prefs.contains(kGlassTintKey) && life_->mounted) {
    const GlassTint tint = glassTintFromText(prefs.stringValue(kGlassTintKey).value_or(QString()));
    if (tint != tint_) {
      tint_ = tint;
      emit live_.tintChanged();
    }
  }
}

void PanelPreferences::setTint(GlassTint tint) {
  if (tint != tint_) {
    tint_ = tint;
    emit live_.tintChanged();
  }
  live_.platform().preferences().setValue(kGlassTintKey, glassTintText(tint));
}

void PanelPreferences::setPauseIdleValue(bool on) {
  if (pauseIdle_ == on) return;
  pauseIdle_ = on;
  emit live_.pauseIdleChanged();
}

void PanelPreferences::setPauseIdle(bool on) {
  setPauseIdleValue(on);
  live_.platform().preferences().setValue(kPauseIdleKey, on);
}

void PanelPreferences::setShowOnboarding(bool show) {
  if (showOnboarding_ == show) return;
  showOnboarding_ = show;
  emit live_.showOnboardingChanged();
}

void PanelPreferences::finishOnboarding() {
  setShowOnboarding(false);
  live_.platform().preferences().setValue(kOnboardedKey, true);
}

void PanelPreferences::restoreFlags() {
  const Preferences& prefs = live_.platform().preferences();
  setPauseIdleValue(prefs.boolValue(kPauseIdleKey).value_or(true));
  setShowOnboarding(!prefs.boolValue(kOnboardedKey).value_or(false));
}

void PanelPreferences::setClickThroughHotkeyReady(bool ready) {
  if (clickThroughHotkeyReady_ == ready) return;
  clickThroughHotkeyReady_ = ready;
  emit live_.clickThroughHotkeyReadyChanged();
}

void PanelPreferences::setDirectionLabel(const QString& label) {
  directionLabel_ = label;
  emit live_.directionLabelChanged();
}

QCoro::Task<> PanelPreferences::loadDirection() {
  // The files are read on a worker: the panel may be gone when they are.
  const std::shared_ptr<LiveLife> life = life_;
  AsrConfig config;
  try {
    auto loading = live_.loadConfigInBackground_();
    config = co_await std::move(loading);
  } catch (const std::exception&) {
    co_return;  // the label stays as it is
  }
  if (!life->mounted || !config.tingwu || config.tingwu->translationTargets.isEmpty()) co_return;
  setDirectionLabel(config.tingwu->sourceLanguage + QStringLiteral(" → ") + config.tingwu->translationTargets.first());
}

}  // namespace parlivo
