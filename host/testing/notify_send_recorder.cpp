/*
 * Sets up a shell script in a temporary folder and reads back what its runs recorded. Script and
 * reader share only the `calls` folder, where each run leaves a file with one argument per line.
 */
#include "notify_send_recorder.h"

#include <QDir>
#include <QFile>

namespace parlivo::host::testing {

NotifySendRecorder::NotifySendRecorder() {
  QDir(dir_.path()).mkdir(QStringLiteral("calls"));
  QFile script(program());
  script.open(QIODevice::WriteOnly);
  // Written under a temporary name and renamed, so that a run is seen whole or not at all.
  script.write(QStringLiteral("#!/bin/sh\n"
                              "f=$(mktemp '%1/calls/.run.XXXXXX')\n"
                              "printf '%s\\n' \"$@\" > \"$f\"\n"
                              "mv \"$f\" \"$f.args\"\n")
                   .arg(dir_.path())
                   .toUtf8());
  script.close();
  script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString NotifySendRecorder::program() const { return dir_.filePath(QStringLiteral("notify-send")); }

QList<QStringList> NotifySendRecorder::calls() const {
  QList<QStringList> out;
  const QDir calls(dir_.filePath(QStringLiteral("calls")));
  // A run still being written has no `.args` ending and is passed over. The finished names start
  // with a dot, so QDir::Hidden is needed to list them.
  for (const QString& name : calls.entryList({QStringLiteral("*.args")}, QDir::Files | QDir::Hidden, QDir::Name)) {
    QFile f(calls.filePath(name));
    if (!f.open(QIODevice::ReadOnly)) continue;
    QString text = QString::fromUtf8(f.readAll());
    if (text.endsWith(u'\n')) text.chop(1);
    out.append(text.split(u'\n'));
  }
  return out;
}

}  // namespace parlivo::host::testing
