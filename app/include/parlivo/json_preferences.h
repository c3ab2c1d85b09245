// Preferences kept as one JSON object in a file: read once, held in memory, each change written
// whole to a temporary file beside it (mode 0600) and renamed into place. A file that is not a
// JSON object, or nests deeper than the JSON limit, is moved aside to "<name>.bad-<UTC time>"
// (mode 0600, the newest three kept) and the store starts empty. Unknown keys are kept.
#pragma once

#include <QJsonObject>
#include <QString>

#include "parlivo/platform.h"

namespace parlivo {

class JsonPreferences final : public Preferences {
 public:
  explicit JsonPreferences(QString path);

  // $XDG_CONFIG_HOME/Parlivo/preferences.json, default ~/.config/Parlivo/preferences.json.
  static QString defaultPath();

  QJsonValue value(const QString& key) const override;
  bool setValue(const QString& key, const QJsonValue& value) override;
  bool remove(const QString& key) override;
  QStringList keys() const override;

  const QString& path() const { return path_; }

  static constexpr int kKeptAsideCopies = 3;

 private:
  QString asidePrefix() const;
  void moveAside(const QString& problem);
  bool write() const;
  QString path_;
  QJsonObject values_;
};

}  // namespace parlivo
