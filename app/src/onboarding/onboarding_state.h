// The onboarding overlay's state: the three rights (microphone, screen and system audio,
// notifications), refreshed when the overlay is first shown and after each of its own grant
// actions (it does not poll). The host clients never fail: a host that cannot answer reports
// the microphone and screen as granted and the notifications as unknown.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <functional>
#include <optional>

namespace parlivo {

class OnboardingState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // true, false, or undefined while unknown.
  Q_PROPERTY(QVariant micGranted READ micGrantedValue NOTIFY rightsChanged)
  Q_PROPERTY(QVariant screenGranted READ screenGrantedValue NOTIFY rightsChanged)
  Q_PROPERTY(QVariant notifGranted READ notifGrantedValue NOTIFY rightsChanged)
  Q_PROPERTY(bool micOk READ micOk NOTIFY rightsChanged)
  Q_PROPERTY(bool screenOk READ screenOk NOTIFY rightsChanged)
  Q_PROPERTY(bool notifOk READ notifOk NOTIFY rightsChanged)

 public:
  explicit OnboardingState(QObject* parent = nullptr) : QObject(parent) {}

  const std::optional<bool>& micGranted() const { return mic_; }
  const std::optional<bool>& screenGranted() const { return screen_; }
  const std::optional<bool>& notifGranted() const { return notif_; }
  // Granted means exactly true.
  bool micOk() const { return mic_ == true; }
  bool screenOk() const { return screen_ == true; }
  bool notifOk() const { return notif_ == true; }

  QCoro::Task<> _refresh();
  QCoro::Task<> _grantMic();
  QCoro::Task<> _grantScreen();
  QCoro::Task<> _grantNotif();

  // The first display refreshes once.
  Q_INVOKABLE void shown();
  Q_INVOKABLE void grantMic();
  Q_INVOKABLE void grantScreen();
  Q_INVOKABLE void grantNotif();

 signals:
  void rightsChanged();

 private:
  static QVariant value(const std::optional<bool>& v) { return v ? QVariant(*v) : QVariant(); }
  QVariant micGrantedValue() const { return value(mic_); }
  QVariant screenGrantedValue() const { return value(screen_); }
  QVariant notifGrantedValue() const { return value(notif_); }

  bool shown_ = false;
  std::optional<bool> mic_;
  std::optional<bool> screen_;
  std::optional<bool> notif_;
};

}  // namespace parlivo
