#include "common/data_folder.h"

#include <QDir>

namespace parlivo {

QString appDataDir() {
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) return {};
    base = home + QStringLiteral("/.local/share");
  }
  return base + QStringLiteral("/Parlivo");
}

}  // namespace parlivo
