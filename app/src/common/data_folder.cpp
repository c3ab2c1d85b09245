/*
 * Works out the application's per-user folders from the environment, without creating them.
 */
#include "common/data_folder.h"

#include <QDir>

namespace parlivo {

namespace {

QString xdgFolder(const char* variable, const QString& underHome) {
  QString base = qEnvironmentVariable(variable);
  // A relative value counts as unset: with HOME=/home/u, XDG_DATA_HOME=data gives
  // /home/u/.local/share/Parlivo.
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) return {};
    base = home + underHome;
  }
  return base + QStringLiteral("/Parlivo");
}

}  // namespace

QString appDataDir() { return xdgFolder("XDG_DATA_HOME", QStringLiteral("/.local/share")); }

QString appConfigDir() { return xdgFolder("XDG_CONFIG_HOME", QStringLiteral("/.config")); }

}  // namespace parlivo
