/*
 * Reads files up to a size limit and replaces files through a temporary one. A failure once that
 * temporary file exists removes it, and errno is kept across the cleanup so that the message names
 * the first cause.
 */
#include "common/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

namespace parlivo {

bool makePrivateFolder(const QString& dir) {
  if (QFileInfo(dir).isDir()) return true;
  if (!QDir().mkpath(dir)) return false;
  // mkpath leaves the mode to the process's mask, so it is set afterwards. A folder that was
  // already there returned above and keeps its mode.
  return ::chmod(QFile::encodeName(dir).constData(), 0700) == 0 || QFileInfo(dir).isDir();
}

std::optional<QByteArray> readSmallFile(const QString& path, qint64 maxBytes, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = file.errorString();
    return std::nullopt;
  }
  // One byte past the limit tells a full file from a longer one: with a limit of 10, a file of 10
  // bytes gives 10 and one of 5000 gives 11.
  QByteArray bytes = file.read(maxBytes + 1);
  if (bytes.size() > maxBytes) {
    if (error) *error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
    return std::nullopt;
  }
  if (file.error() != QFileDevice::NoError) {
    if (error) *error = file.errorString();
    return std::nullopt;
  }
  return bytes;
}

bool writePrivateFile(const QString& path, const QByteArray& bytes, QString* error) {
  auto fail = [&](const QString& what) {
    if (error) *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
  };
  const QFileInfo info(path);
  const QString dir = info.absolutePath();
  if (!makePrivateFolder(dir)) return fail(QStringLiteral("create folder ") + dir);
  const QString tmp = QStringLiteral("%1/.%2.%3.tmp")
                          .arg(dir, info.fileName())
                          .arg(QRandomGenerator::global()->generate64(), 0, 16);
  const QByteArray tmpName = QFile::encodeName(tmp);
  // O_EXCL fails on a name that is already taken, so an existing file is never opened here.
  const int fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(QStringLiteral("create ") + tmp);
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, size_t(left));
    if (n < 0) {
      // Interrupted before any byte was written: the same bytes are tried again.
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      ::unlink(tmpName.constData());
      errno = saved;
      return fail(QStringLiteral("write ") + tmp);
    }
    p += n;
    left -= n;
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int saved = errno;
    ::unlink(tmpName.constData());
    errno = saved;
    return fail(QStringLiteral("sync ") + tmp);
  }
  // Both names are in one folder unless the target is a mount point, and rename works only within
  // one file system.
  if (::rename(tmpName.constData(), QFile::encodeName(path).constData()) != 0) {
    const int saved = errno;
    ::unlink(tmpName.constData());
    errno = saved;
    return fail(QStringLiteral("rename to ") + path);
  }
  return true;
}

}  // namespace parlivo
