// Writing a file that may hold secrets or settings: the bytes go to a temporary file beside the
// target, created with mode 0600 and synced, which is then renamed into place. The folder is
// created (mode 0700) when missing. A failure leaves the old file as it was.
#pragma once

#include <QByteArray>
#include <QString>

namespace parlivo {

bool writePrivateFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Creates a missing folder, with its missing parents, and gives the folder itself mode 0700 (the
// parents get what the process's mask gives). True when the folder is there.
bool makePrivateFolder(const QString& dir);

}  // namespace parlivo
