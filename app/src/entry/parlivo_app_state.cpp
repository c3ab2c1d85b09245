/*
 * Turns the stored appearance setting and the system's current appearance into one light-or-dark
 * answer for the root screen. Loading, setting and system changes each update their own field and
 * then go through rebuild(), so the bindings re-read their values on one signal.
 */
#include "entry/parlivo_app_state.h"

#include "parlivo/platform.h"
#include "theme/system_appearance.h"
#include "theme/theme_flag.h"

namespace parlivo {

ParlivoAppState::ParlivoAppState(Preferences& prefs, SystemAppearance& appearance, AppContext* context, QObject* parent)
    : QObject(parent), prefs_(prefs), appearance_(appearance), context_(context) {
  // Runs before attach(), so the flag is first set from the defaults (Dark, system not light) and
  // this build counts as 1.
  rebuild();
}

bool ParlivoAppState::light() const { return mode_ == UiMode::Light || (mode_ == UiMode::System && systemLight_); }

QColor ParlivoAppState::canvasColor() const { return light() ? QColor(Qt::white) : QColor::fromRgba(0xFF181C25); }

void ParlivoAppState::attach() {
  if (attached_) return;
  attached_ = true;
  // Connected before the first read, so no change can slip in between.
  connect(&appearance_, &SystemAppearance::changed, this, &ParlivoAppState::onSystemAppearanceChanged);
  systemLight_ = appearance_.isLight();
  _loadMode();
}

void ParlivoAppState::_loadMode() {
  mode_ = uiModeFromText(prefs_.stringValue(kUiModeKey).value_or(QString()));
  rebuild();
}

void ParlivoAppState::_setMode(UiMode mode) {
  mode_ = mode;
  rebuild();
  // The mode stays applied for this run whether or not the write reaches the disk.
  prefs_.setValue(kUiModeKey, uiModeText(mode));
}

void ParlivoAppState::onSystemAppearanceChanged() {
  systemLight_ = appearance_.isLight();
  rebuild();
}

void ParlivoAppState::rebuild() {
  ThemeFlag::setLight(light());
  ++builds_;
  emit rebuilt();
}

}  // namespace parlivo
