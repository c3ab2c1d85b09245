#include "a11y_probe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QProcess>

namespace parlivo::testing {

QJsonArray A11yProbe::run(const QJsonArray& steps, QString* error, int timeoutMs) {
  QProcess probe;
  probe.setProgram(QStringLiteral("/usr/bin/python3"));
  probe.setArguments({QStringLiteral(PARLIVO_A11Y_PROBE), QString::number(QCoreApplication::applicationPid()),
                      QString::fromUtf8(QJsonDocument(steps).toJson(QJsonDocument::Compact))});
  probe.start();
  QDeadlineTimer deadline(timeoutMs);
  // The probe asks this process over D-Bus: keep the event loop turning while it runs.
  while (probe.state() != QProcess::NotRunning && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    probe.waitForFinished(5);
  }
  if (probe.state() != QProcess::NotRunning) {
    probe.kill();
    probe.waitForFinished();
    if (error) *error = QStringLiteral("the probe timed out");
    return {};
  }
  const QJsonObject out = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
  if (error) {
    *error = out.value(QStringLiteral("error")).toString();
    if (error->isEmpty() && probe.exitCode() != 0) *error = QString::fromUtf8(probe.readAllStandardError());
  }
  return out.value(QStringLiteral("results")).toArray();
}

namespace {
QJsonObject step(const char* op, const QString& role, const QString& name) {
  QJsonObject s{{"op", op}};
  if (!role.isEmpty()) s["role"] = role;
  if (!name.isEmpty()) s["name"] = name;
  return s;
}
}  // namespace

bool A11yProbe::find(const QString& role, const QString& name) {
  auto r = run({step("waitFor", role, name)});
  return !r.isEmpty() && r[0].toObject()["ok"].toBool();
}

bool A11yProbe::press(const QString& role, const QString& name) {
  auto r = run({step("press", role, name)});
  return !r.isEmpty() && r[0].toObject()["ok"].toBool();
}

bool A11yProbe::setText(const QString& role, const QString& name, const QString& text) {
  QJsonObject s = step("setText", role, name);
  s["text"] = text;
  auto r = run({s});
  return !r.isEmpty() && r[0].toObject()["ok"].toBool();
}

QString A11yProbe::text(const QString& role, const QString& name) {
  auto r = run({step("text", role, name)});
  return r.isEmpty() ? QString() : r[0].toObject()["text"].toString();
}

QJsonArray A11yProbe::list(const QString& role) {
  auto r = run({step("list", role, {})});
  return r.isEmpty() ? QJsonArray() : r[0].toObject()["controls"].toArray();
}

}  // namespace parlivo::testing
