// A preference that could not be written to disk: the services that save a setting report it
// to their caller with this error.
#pragma once

#include <QString>
#include <stdexcept>

namespace parlivo {

class PreferencesWriteError : public std::runtime_error {
 public:
  explicit PreferencesWriteError(const QString& key)
      : std::runtime_error(QStringLiteral("cannot write the preference \"%1\"").arg(key).toStdString()) {}
};

}  // namespace parlivo
