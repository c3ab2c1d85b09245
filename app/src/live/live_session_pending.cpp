// Operations of the controller whose bodies are still being written.
#include "bridge/core_stream.h"
#include "live/live_session_controller.h"

namespace parlivo {

// An unchanged value returns before the signal, so a listener that writes the same value back
// cannot loop through pauseIdleChanged.
void LiveSessionController::setPauseIdle(bool on) {
  if (pauseIdle_ == on) return;
  pauseIdle_ = on;
  emit pauseIdleChanged();
}
void LiveSessionController::setShowOnboarding(bool show) {
  if (showOnboarding_ == show) return;
  showOnboarding_ = show;
  emit showOnboardingChanged();
}
void LiveSessionController::setClickThroughHotkeyReady(bool ready) {
  if (clickThroughHotkeyReady_ == ready) return;
  clickThroughHotkeyReady_ = ready;
  emit clickThroughHotkeyReadyChanged();
}
void LiveSessionController::startUp() {}
// The flag is lowered in the shared life_ object, so a coroutine holding its own copy of the
// pointer can still see after a wait that the panel is gone.
void LiveSessionController::dispose() { life_->mounted = false; }
void LiveSessionController::_restorePrefs() {}
QCoro::Task<> LiveSessionController::_loadDirection() { co_return; }
QCoro::Task<> LiveSessionController::_maybeAutoTest() { co_return; }
// Completes without waiting for anything, so an awaiting caller goes on with no phrase id.
QCoro::Task<std::optional<QString>> LiveSessionController::_ensurePhraseId(AsrConfig) { co_return std::nullopt; }
// An empty JSON object rather than an empty string, so the text still parses as JSON.
QString LiveSessionController::_qwenVocabulary() const { return QStringLiteral("{}"); }
QStringList LiveSessionController::_qwenHintsFor(const QString&) { return {}; }
QCoro::Task<> LiveSessionController::_loadQwenTranslationTarget() { co_return; }
QCoro::Task<> LiveSessionController::_applyConfigNow() { co_return; }
QCoro::Task<> LiveSessionController::_restartAsrFor(SpeakerTag) { co_return; }
void LiveSessionController::_scheduleTranslations() {}
QCoro::Task<> LiveSessionController::_translatePending() { co_return; }
// Unlike the setters above, this emits its signal even when the value stays the same.
void LiveSessionController::_setTint(GlassTint tint) {
  tint_ = tint;
  emit tintChanged();
}
void LiveSessionController::_finishOnboarding() {}
QCoro::Task<> LiveSessionController::_checkPermissions() { co_return; }
QString LiveSessionController::translationTargetName(const QString&) { return {}; }
QCoro::Task<> LiveSessionController::_ensureSession() { co_return; }
QCoro::Task<> LiveSessionController::_newSession() { co_return; }
QCoro::Task<> LiveSessionController::_renameSession() { co_return; }
// Gives nullopt without asking, which in NamePrompt's terms is a cancelled prompt.
QCoro::Task<std::optional<QString>> LiveSessionController::_promptName(QString, QString) { co_return std::nullopt; }
QCoro::Task<> LiveSessionController::_newSegment() { co_return; }
QCoro::Task<> LiveSessionController::_closeSegments() { co_return; }
QCoro::Task<> LiveSessionController::_restoreSession() { co_return; }
QString LiveSessionController::defaultSessionTitle(const QDateTime&) { return {}; }

}  // namespace parlivo
