// A stand-in for `notify-send` that records the arguments of each run (one file per run, so
// runs at the same time do not mix), for tests of the notification fallback.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace parlivo::host::testing {

class NotifySendRecorder {
 public:
  NotifySendRecorder();

  QString program() const;           // the script to run in place of notify-send
  QList<QStringList> calls() const;  // the arguments of every finished run
 private:
  QTemporaryDir dir_;
};

}  // namespace parlivo::host::testing
