#include "parlivo/json_preferences.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include "common/json_nesting.h"
#include "common/private_file.h"
#include "parlivo/log.h"

namespace parlivo {

std::optional<bool> Preferences::boolValue(const QString& key) const {
  const QJsonValue v = value(key);
  if (!v.isBool()) return std::nullopt;
  return v.toBool();
}

std::optional<QString> Preferences::stringValue(const QString& key) const {
  const QJsonValue v = value(key);
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

std::optional<double> Preferences::numberValue(const QString& key) const {
  const QJsonValue v = value(key);
  if (!v.isDouble()) return std::nullopt;
  return v.toDouble();
}

std::optional<QStringList> Preferences::stringListValue(const QString& key) const {
  const QJsonValue v = value(key);
  if (!v.isArray()) return std::nullopt;
  QStringList out;
  for (const auto& e : v.toArray()) {
    if (!e.isString()) return std::nullopt;
    out << e.toString();
  }
  return out;
}

QString JsonPreferences::defaultPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/Parlivo/preferences.json");
}

JsonPreferences::JsonPreferences(QString path) : path_(std::move(path)) {
  QFile f(path_);
  if (!f.exists()) return;
  if (!f.open(QIODevice::ReadOnly)) {
    logLine(QStringLiteral("[prefs] cannot read %1: %2").arg(path_, f.errorString()));
    return;
  }
  const QByteArray bytes = f.readAll();
  f.close();
  // Measured before Qt's parser (which recurses) sees it.
  if (!jsonNestingWithin(QByteArrayView(bytes))) {
    moveAside(jsonNestingMessage(QString::fromUtf8(bytes.left(100))));
    return;
  }
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
  if (err.error == QJsonParseError::NoError && doc.isObject()) {
    values_ = doc.object();
    return;
  }
  moveAside(QStringLiteral("not a JSON object"));
}

QString JsonPreferences::asidePrefix() const { return path_ + QStringLiteral(".bad-"); }

void JsonPreferences::moveAside(const QString& problem) {
  // "<name>.bad-<UTC time>": names sort by age; a second one within the same millisecond gets a
  // counter.
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
  QString aside = asidePrefix() + stamp;
  for (int n = 1; QFileInfo::exists(aside); ++n) aside = asidePrefix() + stamp + QStringLiteral("-%1").arg(n);
  if (!QFile::rename(path_, aside)) {
    logLine(QStringLiteral("[prefs] %1 cannot be read (%2) and cannot be moved aside").arg(path_, problem));
    return;
  }
  // It may hold tokens: owner only, whatever mode the file had.
  QFile::setPermissions(aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  logLine(QStringLiteral("[prefs] %1 cannot be read (%2); moved aside to %3").arg(path_, problem, aside));
  // Only the newest copies stay.
  const QFileInfo info(path_);
  QStringList copies =
      QDir(info.absolutePath()).entryList({info.fileName() + QStringLiteral(".bad-*")}, QDir::Files, QDir::Name);
  while (copies.size() > kKeptAsideCopies) QFile::remove(info.absolutePath() + QLatin1Char('/') + copies.takeFirst());
}

QJsonValue JsonPreferences::value(const QString& key) const { return values_.value(key); }

bool JsonPreferences::setValue(const QString& key, const QJsonValue& value) {
  values_.insert(key, value);
  return write();
}

bool JsonPreferences::remove(const QString& key) {
  values_.remove(key);
  return write();
}

QStringList JsonPreferences::keys() const { return values_.keys(); }

bool JsonPreferences::write() const {
  const QByteArray bytes = QJsonDocument(values_).toJson(QJsonDocument::Indented);
  QString error;
  if (!writePrivateFile(path_, bytes, &error)) {
    logLine(QStringLiteral("[prefs] cannot write %1: %2").arg(path_, error));
    return false;
  }
  return true;
}

}  // namespace parlivo
