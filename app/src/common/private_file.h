// Files that may hold secrets or settings. Writing: the bytes go to a temporary file beside the
// target, created with mode 0600 and synced, which is then renamed into place; the folder is
// created (mode 0700) when missing; a failure leaves the old file as it was. Reading: a settings
// or cache file is read whole only when it is small, so that a huge one costs neither the
// memory nor the time of reading it.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace parlivo {

bool writePrivateFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Creates a missing folder, with its missing parents, and gives the folder itself mode 0700 (the
// parents get what the process's mask gives). True when the folder is there.
bool makePrivateFolder(const QString& dir);

// The most a settings or cache file of ours holds (its answers are at most 1 MiB).
inline constexpr qint64 kMaxSettingsFileBytes = 2 * 1024 * 1024;

// The file's bytes, or none with the reason in `error` ("larger than 2097152 bytes", or why it
// cannot be opened).
std::optional<QByteArray> readSmallFile(const QString& path, qint64 maxBytes = kMaxSettingsFileBytes,
                                        QString* error = nullptr);

}  // namespace parlivo
