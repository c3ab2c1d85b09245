#include "screenshots/screenshot_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "common/data_folder.h"
#include "common/private_file.h"

namespace parlivo {

QString sessionScreenshotFolder(qint64 sessionId) {
  const QString data = appDataDir();
  if (data.isEmpty() || !QDir::isAbsolutePath(data)) return QString();
  return QStringLiteral("%1/screenshots/%2").arg(data).arg(sessionId);
}

std::optional<QString> newScreenshotPath(qint64 sessionId, qint64 epochMs) {
  const QString data = appDataDir();
  const QString folder = sessionScreenshotFolder(sessionId);
  if (folder.isEmpty()) return std::nullopt;
  // The screenshots are the meeting's too: the data folder is kept private.
  if (!makePrivateFolder(data) || !QDir().mkpath(folder)) return std::nullopt;
  // Names handed out in this process: a capture may still be writing its file.
  static QSet<QString> handedOut;
  qint64 ms = epochMs;
  QString path;
  for (;; ++ms) {
    path = QStringLiteral("%1/%2.png").arg(folder).arg(ms);
    if (!handedOut.contains(path) && !QFileInfo::exists(path)) break;
  }
  handedOut.insert(path);
  return path;
}

void removeScreenshotFile(const QString& path) {
  if (!path.isEmpty() && QFileInfo::exists(path)) QFile::remove(path);
}

void removeSessionScreenshots(qint64 sessionId) {
  const QString folder = sessionScreenshotFolder(sessionId);
  if (folder.isEmpty()) return;
  const QFileInfo info(folder);
  if (info.isSymLink())
    QFile::remove(folder);
  else if (info.isDir())
    QDir(folder).removeRecursively();  // removes links inside without following them
}

}  // namespace parlivo
