// Where screenshots and pasted images are kept: <data folder>/screenshots/<session id>/<epoch
// ms>.png, one folder per session. The transcript refers to an image by this full path.
#pragma once

#include <QString>
#include <optional>

namespace parlivo {

// A new file's path for the session at that time, its folder made with its parents. A name that
// exists or was handed out already moves on by a millisecond, so two images of the same
// millisecond get distinct files. None without a usable data folder or when the folder cannot
// be made.
std::optional<QString> newScreenshotPath(qint64 sessionId, qint64 epochMs);

// Removes the file when it exists, ignoring errors.
void removeScreenshotFile(const QString& path);

// The session's folder of screenshots; empty without a usable data folder.
QString sessionScreenshotFolder(qint64 sessionId);
// Removes that folder with everything in it (a symbolic link in it, or the folder itself being
// one, is removed, not followed), ignoring errors.
void removeSessionScreenshots(qint64 sessionId);

}  // namespace parlivo
