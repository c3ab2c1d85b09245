// The live panel's tray notices: each kind (its key) at most once within its cool-down.
#pragma once

#include <QHash>
#include <QString>
#include <optional>

#include "live/phase.h"

namespace parlivo {

class Clock;

class TrayNotices {
 public:
  explicit TrayNotices(Clock& clock) : clock_(clock) {}

  void notify(const QString& key, const QString& title, const QString& body, qint64 cooldownMs = 120'000);
  // The notices of a phase change: an error phase entered (with the service's error for the
  // transcript's `status` line when it is one), recognition back after an error.
  void phaseChanged(Phase old, Phase next, const std::optional<QString>& status);

 private:
  Clock& clock_;
  QHash<QString, qint64> sentAt_;
};

}  // namespace parlivo
