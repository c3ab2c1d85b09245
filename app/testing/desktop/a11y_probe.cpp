/*
 * Hands a list of steps to a Python script in a child process and turns its JSON output back into
 * results. run() does the whole exchange, and the other methods wrap a single step in it and read
 * the first result. Each call therefore starts a new process and blocks its caller in a nested
 * event loop, during which other events of this process are handled too.
 */
#include "a11y_probe.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>

namespace parlivo::testing {

QJsonArray A11yProbe::run(const QJsonArray& steps, QString* error, int timeoutMs) {
  QProcess probe;
  probe.setProgram(QStringLiteral("/usr/bin/python3"));
  probe.setArguments({QStringLiteral(PARLIVO_A11Y_PROBE), QString::number(QCoreApplication::applicationPid()),
                      QString::fromUtf8(QJsonDocument(steps).toJson(QJsonDocument::Compact))});
  // The probe asks this process over D-Bus: the event loop runs (answering at once) until it ends.
  QEventLoop loop;
  QObject::connect(&probe, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&probe, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
  // With the loop as its context, the timer is dropped if the loop is destroyed first.
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  probe.start();
  // A start that fails at once may emit errorOccurred before exec(), where quit() has no effect;
  // without this check the loop would then wait out the whole timeout.
  if (probe.state() != QProcess::NotRunning) loop.exec();
  if (probe.state() != QProcess::NotRunning) {
    probe.kill();
    probe.waitForFinished();
    if (error) *error = QStringLiteral("the probe timed out");
    return {};
  }
  const QJsonObject out = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
  if (error) {
    *error = out.value(QStringLiteral("error")).toString();
    // Standard error is used only when the script failed without naming an error in its JSON.
    if (error->isEmpty() && probe.exitCode() != 0) *error = QString::fromUtf8(probe.readAllStandardError());
  }
  return out.value(QStringLiteral("results")).toArray();
}

namespace {
QJsonObject step(const char* op, const QString& role, const QString& name) {
  // An empty role or name leaves its key out of the step.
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

QJsonObject A11yProbe::describe(const QString& role, const QString& name) {
  auto r = run({step("describe", role, name)});
  const QJsonObject d = r.isEmpty() ? QJsonObject() : r[0].toObject();
  // A result without a true "ok" becomes an empty object, so callers need only test for emptiness.
  return d["ok"].toBool() ? d : QJsonObject();
}

}  // namespace parlivo::testing
