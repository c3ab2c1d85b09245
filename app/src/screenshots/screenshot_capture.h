// The panel's screenshot: a screen-selection tool run as an argument list (default
// `maim --select <path>`, never through a shell) writes a PNG into the session's folder; its text
// is recognised by the host and the image enters the transcript. A cancelled selection or a
// failed tool leaves no file and no entry.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace parlivo {

class Clock;
class TranscriptController;

// What a capture needs of the live panel.
struct ShotPanel {
  TranscriptController* transcript = nullptr;
  Clock* clock = nullptr;
  std::function<std::optional<qint64>()> sessionId;
  std::function<bool()> mounted;
  std::function<void(const QString& message, bool ok)> toast;
  // After the selection took the focus: the capture checks (not awaited).
  std::function<void()> ensureAudio;
};

class ScreenshotCapture {
 public:
  // The tool and its arguments; the file's path is added as the last argument.
  static QStringList selectionTool;
  static std::chrono::milliseconds toolTimeout;  // 10 min: the user is selecting

  // Runs the tool for `path`; true when it exited with 0 and left a non-empty file.
  static QCoro::Task<bool> runSelectionTool(QString path);

  // Without a session: the warning "请先开始记录，再截取屏幕".
  static QCoro::Task<> capture(ShotPanel panel);

  // An image already written at `path` into the transcript: its recognised text, the entry at the
  // end time of the newest entry, the toast `done`, then the capture checks. False when the
  // panel went away first and nothing was added.
  static QCoro::Task<bool> addImage(ShotPanel panel, QString path, QString done);
};

}  // namespace parlivo
