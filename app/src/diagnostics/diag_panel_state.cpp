/*
 * Turns a stream of level reports into spaced change signals. _onLevel stores each report at once,
 * then compares the resulting texts with those of the last redraw. A difference leads to redraw()
 * directly, or through a single-shot timer while the interval still runs. The getters read the
 * stored levels, so a delayed redraw shows the newest ones.
 */
#include "diagnostics/diag_panel_state.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_service.h"

namespace parlivo {

DiagPanelState::DiagPanelState(QObject* parent) : QObject(parent) {
  shownMic_ = shownSystem_ = levelText(0);
  redrawLater_.setSingleShot(true);
  connect(&redrawLater_, &QTimer::timeout, this, &DiagPanelState::redraw);
}

DiagPanelState::DiagPanelState(AudioService* audio, QObject* parent) : DiagPanelState(parent) { setAudio(audio); }

DiagPanelState::~DiagPanelState() { QObject::disconnect(sub_); }

void DiagPanelState::setAudio(AudioService* audio) {
  if (audio == audio_) return;
  QObject::disconnect(sub_);
  audio_ = audio;
  if (audio_) sub_ = connect(audio_, &AudioService::levels, this, &DiagPanelState::_onLevel);
  emit audioChanged();
}

QObject* DiagPanelState::audioObject() const { return audio_; }

void DiagPanelState::setAudioObject(QObject* audio) { setAudio(qobject_cast<AudioService*>(audio)); }

QString DiagPanelState::levelText(double level) {
  if (!std::isfinite(level)) level = 0;
  return QString::number(level, 'f', 3);
}

double DiagPanelState::fill(double level) {
  if (!std::isfinite(level)) return 0;
  return std::clamp(level, 0.0, 1.0);
}

void DiagPanelState::_onLevel(const AudioLevel& level) {
  if (level.tag == SpeakerTag::SelfSpeaker)
    mic_ = level.level;
  else
    system_ = level.level;
  // Going from 0.1231 to 0.1234 leaves the text at 0.123, so nothing is signalled, not even for
  // the bar.
  if (micText() == shownMic_ && systemText() == shownSystem_) return;
  if (redrawLater_.isActive()) return;
  // With 80 ms set and 33 ms elapsed the timer waits 47 ms; before the first redraw there is no
  // wait.
  const qint64 waitMs = sinceRedraw_.isValid() ? redrawMs_ - sinceRedraw_.elapsed() : 0;
  if (waitMs > 0)
    redrawLater_.start(int(waitMs));
  else
    redraw();
}

void DiagPanelState::redraw() {
  sinceRedraw_.start();
  shownMic_ = micText();
  shownSystem_ = systemText();
  emit levelsChanged();
}

}  // namespace parlivo
