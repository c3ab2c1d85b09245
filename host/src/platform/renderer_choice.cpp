/*
 * Switches Qt Quick to its software renderer when the device files and the environment call for
 * it. The decision takes both as arguments, so it can be run without the real ones; chooseRenderer
 * supplies them and otherwise leaves Qt's choice alone.
 */
#include "platform/renderer_choice.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "parlivo/log.h"

namespace parlivo::host {

bool hasGraphicsDevice(const QString& devices, const QString& nvidia) {
  // Device nodes are not regular files: without QDir::System the listing would leave them out.
  const QStringList nodes = QDir(devices).entryList({QStringLiteral("card*"), QStringLiteral("renderD*")}, QDir::System | QDir::Files);
  for (const QString& node : nodes) {
    // A node this user may not open does not count, and the next is tried.
    if (::access(QFile::encodeName(devices + QLatin1Char('/') + node).constData(), R_OK | W_OK) == 0) return true;
  }
  // Here existence is enough; permissions are not tested.
  return ::access(QFile::encodeName(nvidia).constData(), F_OK) == 0;
}

bool prefersSoftwareRenderer(const std::function<QByteArray(const char*)>& env, bool graphicsDevice) {
  if (!env("QT_QUICK_BACKEND").isEmpty() || !env("QSG_RHI_BACKEND").isEmpty()) return false;
  // The value "1" selects the software renderer even when a device is present.
  return !graphicsDevice || env("LIBGL_ALWAYS_SOFTWARE") == "1";
}

void chooseRenderer() {
  const auto env = [](const char* name) { return qgetenv(name); };
  if (!prefersSoftwareRenderer(env, hasGraphicsDevice())) return;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  logLine(QStringLiteral("[host] no graphics device: the windows are drawn by Qt Quick's software renderer"));
}

}  // namespace parlivo::host
