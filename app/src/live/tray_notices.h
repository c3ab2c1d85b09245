// The live panel's tray notices: each kind (its key) at most once within its cool-down.
#pragma once

#include <QHash>
#include <QString>

namespace parlivo {

class Clock;

class TrayNotices {
 public:
  explicit TrayNotices(Clock& clock) : clock_(clock) {}

  void notify(const QString& key, const QString& title, const QString& body, qint64 cooldownMs = 120'000);

 private:
  Clock& clock_;
  QHash<QString, qint64> sentAt_;
};

}  // namespace parlivo
