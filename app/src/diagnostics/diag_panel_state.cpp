#include "diagnostics/diag_panel_state.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_service.h"

namespace parlivo {

DiagPanelState::DiagPanelState(AudioService* audio, QObject* parent) : QObject(parent) { setAudio(audio); }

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
  emit levelsChanged();
}

}  // namespace parlivo
