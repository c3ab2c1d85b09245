/*
 * Keeps the preferences as one JSON object in memory, loaded once by the constructor and written
 * back whole after each change. Reads go through value() and the typed getters, which give nullopt
 * for a missing key or another type and convert nothing. A file whose content cannot be used is
 * renamed to a timestamped copy, and the preferences start out empty. A limited number of such
 * copies is kept, the oldest being removed first.
 */
#include "parlivo/json_preferences.h"

#include <algorithm>
#include <utility>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include "common/json_nesting.h"
#include "common/private_file.h"
#include "parlivo/log.h"

namespace parlivo {

// Only an undefined value counts as missing, so a key stored as JSON null is still contained.
bool Preferences::contains(const QString& key) const { return !value(key).isUndefined(); }

// The optional keeps a stored false apart from an unset key; the string "true" is not a bool and
// gives nullopt.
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

// One element that is not a string rejects the whole list: ["a", 1] gives nullopt, not ["a"]. An
// empty array gives an empty list.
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

// The object is handed out as compact JSON text, so the caller parses it again to look inside.
std::optional<QByteArray> Preferences::objectValue(const QString& key) const {
  const QJsonValue v = value(key);
  if (!v.isObject()) return std::nullopt;
  return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

bool Preferences::setStringListValue(const QString& key, const QStringList& list) {
  return setValue(key, QJsonArray::fromStringList(list));
}

QString JsonPreferences::defaultPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored like an unset one, since it would make the file depend
  // on the working directory.
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/Parlivo/preferences.json");
}

JsonPreferences::JsonPreferences(QString path) : path_(std::move(path)) {
  QFile f(path_);
  // A missing file is the normal first start and leaves values_ empty, with nothing logged.
  if (!f.exists()) return;
  // A file that cannot be opened stays where it is; only content that was read and found unusable
  // is moved aside.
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
  // An array at the root parses without error but is not an object, so it is moved aside just like
  // broken or empty text.
  if (err.error == QJsonParseError::NoError && doc.isObject()) {
    values_ = doc.object();
    return;
  }
  moveAside(QStringLiteral("not a JSON object"));
}

QString JsonPreferences::asidePrefix() const { return path_ + QStringLiteral(".bad-"); }

namespace {

// A copy's place in age order: its UTC time, then the counter of copies made within the same
// millisecond ("<time>" is 0, "<time>-<n>" is n).
std::pair<QString, int> asideAge(const QString& name, qsizetype prefixLength) {
  // The stamp contains no dash, so the first dash starts the counter. It is compared as a number,
  // which puts "-10" after "-9"; as text it would come before.
  const QString rest = name.mid(prefixLength);
  const qsizetype dash = rest.indexOf(QLatin1Char('-'));
  if (dash < 0) return {rest, 0};
  return {rest.left(dash), rest.mid(dash + 1).toInt()};
}

}  // namespace

void JsonPreferences::moveAside(const QString& problem) {
  // "<name>.bad-<UTC time>", with a counter after it for a second copy within the same
  // millisecond, above every counter of that time still on disk.
  const QFileInfo info(path_);
  // Directory listings return bare file names, so this prefix has no path, unlike asidePrefix(),
  // which is used for the rename.
  const QString prefix = info.fileName() + QStringLiteral(".bad-");
  const auto olderFirst = [&prefix](const QString& a, const QString& b) {
    return asideAge(a, prefix.size()) < asideAge(b, prefix.size());
  };
  // Oldest first is what the pruning at the end relies on when it takes names from the front.
  const auto copiesOnDisk = [&] {
    QStringList copies = QDir(info.absolutePath()).entryList({prefix + QLatin1Char('*')}, QDir::Files);
    std::sort(copies.begin(), copies.end(), olderFirst);
    return copies;
  };
  // UTC with fixed-width fields makes text order equal time order, also across a clock change.
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
  // -1 means that no copy has this stamp, so the name gets no suffix. With "<time>" and "<time>-1"
  // on disk the counter ends at 1 and the new copy is "<time>-2". A free name matters because
  // QFile::rename does not overwrite.
  int counter = -1;
  for (const QString& name : copiesOnDisk()) {
    const auto [time, n] = asideAge(name, prefix.size());
    if (time == stamp) counter = std::max(counter, n);
  }
  const QString aside = asidePrefix() + stamp + (counter < 0 ? QString() : QStringLiteral("-%1").arg(counter + 1));
  if (!QFile::rename(path_, aside)) {
    logLine(QStringLiteral("[prefs] %1 cannot be read (%2) and cannot be moved aside").arg(path_, problem));
    return;
  }
  // It may hold tokens: owner only, whatever mode the file had.
  QFile::setPermissions(aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  logLine(QStringLiteral("[prefs] %1 cannot be read (%2); moved aside to %3").arg(path_, problem, aside));
  // Only the newest copies stay.
  QStringList copies = copiesOnDisk();
  while (copies.size() > kKeptAsideCopies) QFile::remove(info.absolutePath() + QLatin1Char('/') + copies.takeFirst());
}

QJsonValue JsonPreferences::value(const QString& key) const { return values_.value(key); }

// The value changes in memory even when writing fails: false means it was not stored on disk,
// while value() already returns the new one.
bool JsonPreferences::setValue(const QString& key, const QJsonValue& value) {
  values_.insert(key, value);
  return write();
}

// Removing a key that is not there still writes the file and reports the result of that write.
bool JsonPreferences::remove(const QString& key) {
  values_.remove(key);
  return write();
}

QStringList JsonPreferences::keys() const { return values_.keys(); }

// Each call writes the complete object, so its cost grows with all the preferences and not with
// the one that changed.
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
