// The diagnostics section's state: the latest input level of the microphone and of the system
// audio, from the live panel's audio service. A level keeps its last value when its channel
// stops. DiagPanel.qml binds to it.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QMetaObject>
#include <QObject>
#include <QString>

#include "core_client/records.h"

namespace parlivo {

class AudioService;

class DiagPanelState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* audio READ audioObject WRITE setAudioObject NOTIFY audioChanged)
  Q_PROPERTY(double micLevel READ micLevel NOTIFY levelsChanged)
  Q_PROPERTY(double systemLevel READ systemLevel NOTIFY levelsChanged)
  Q_PROPERTY(double micFill READ micFill NOTIFY levelsChanged)
  Q_PROPERTY(double systemFill READ systemFill NOTIFY levelsChanged)
  Q_PROPERTY(QString micText READ micText NOTIFY levelsChanged)
  Q_PROPERTY(QString systemText READ systemText NOTIFY levelsChanged)

 public:
  explicit DiagPanelState(QObject* parent = nullptr) : QObject(parent) {}
  explicit DiagPanelState(AudioService* audio, QObject* parent = nullptr);
  ~DiagPanelState() override;

  // Subscribes to the service's levels (and drops the previous subscription).
  void setAudio(AudioService* audio);
  QObject* audioObject() const;
  void setAudioObject(QObject* audio);

  double micLevel() const { return mic_; }
  double systemLevel() const { return system_; }
  double micFill() const { return fill(mic_); }
  double systemFill() const { return fill(system_); }
  QString micText() const { return levelText(mic_); }
  QString systemText() const { return levelText(system_); }

  // The level with exactly three decimals ("0.000").
  static QString levelText(double level);
  // The bar's filled part: 0 empty, 1 full.
  static double fill(double level);

  void _onLevel(const AudioLevel& level);

 signals:
  void audioChanged();
  void levelsChanged();

 private:
  AudioService* audio_ = nullptr;
  QMetaObject::Connection sub_;
  double mic_ = 0;
  double system_ = 0;
};

}  // namespace parlivo
