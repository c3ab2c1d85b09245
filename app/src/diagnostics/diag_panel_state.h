// The diagnostics section's state: the latest input level of the microphone and of the system
// audio, from the live panel's audio service. A level keeps its last value when its channel
// stops. DiagPanel.qml binds to it; it is told of new levels only when what it shows changes,
// and at most `redrawMs` apart (the core reports a level every 33 ms per channel: drawn as they
// come, the window would draw up to 60 frames a second for them).
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>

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
  static constexpr int kRedrawMs = 80;

  explicit DiagPanelState(QObject* parent = nullptr);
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
  void setRedrawMs(int ms) { redrawMs_ = ms; }

 signals:
  void audioChanged();
  void levelsChanged();

 private:
  AudioService* audio_ = nullptr;
  QMetaObject::Connection sub_;
  void redraw();

  double mic_ = 0;
  double system_ = 0;
  QString shownMic_, shownSystem_;  // the texts of the last redraw
  int redrawMs_ = kRedrawMs;
  QElapsedTimer sinceRedraw_;
  QTimer redrawLater_;
};

}  // namespace parlivo
