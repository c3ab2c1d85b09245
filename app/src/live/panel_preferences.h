// What the live panel keeps in the preferences and shows from the configuration: the glass
// tint, the idle pause, the onboarding, whether the click-through hot key was taken, and the
// translation direction label.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "asr/asr_config.h"
#include "live/live_life.h"
#include "theme/glass_tint.h"

namespace parlivo {

class LiveAccess;
class Preferences;
struct LiveServices;

class PanelPreferences {
 public:
  // `loadConfigInBackground` reads the provider configuration on a worker.
  PanelPreferences(LiveAccess& live, const LiveServices& services,
                   std::function<QCoro::Task<AsrConfig>()> loadConfigInBackground);

  GlassTint tint() const { return tint_; }
  void setTint(GlassTint tint);
  void restoreTint();
  bool pauseIdle() const { return pauseIdle_; }
  void setPauseIdle(bool on);
  bool showOnboarding() const { return showOnboarding_; }
  void setShowOnboarding(bool show);
  void finishOnboarding();
  // The idle pause and the onboarding as stored.
  void restoreFlags();
  bool clickThroughHotkeyReady() const { return clickThroughHotkeyReady_; }
  void setClickThroughHotkeyReady(bool ready);

  const std::optional<QString>& directionLabel() const { return directionLabel_; }
  void setDirectionLabel(const QString& label);
  // The label that the configured provider gives (Tingwu: from its languages); an unreadable
  // configuration keeps it.
  QCoro::Task<> loadDirection();

 private:
  void setPauseIdleValue(bool on);

  LiveAccess& live_;
  Preferences& prefs_;
  std::shared_ptr<LiveLife> life_;
  std::function<QCoro::Task<AsrConfig>()> loadConfigInBackground_;
  std::optional<QString> directionLabel_;
  bool pauseIdle_ = true;
  bool showOnboarding_ = false;
  GlassTint tint_ = GlassTint::Medium;
  bool clickThroughHotkeyReady_ = false;
};

}  // namespace parlivo
