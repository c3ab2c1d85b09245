// Client of the host's status-bar item and notifications ("orvelle/tray"). Never fails: errors
// are logged or replaced by defaults.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <optional>

namespace parlivo {

class WindowManager;

class TrayService {
 public:
  static inline const QString kChannel = QStringLiteral("orvelle/tray");

  // Serves the host's "showWindow" (shows and focuses `window`) first, then installs the
  // status-bar item. Logs "[tray] installed" or "[tray] install failed: …".
  static QCoro::Task<> init(QPointer<WindowManager> window);
  static QCoro::Task<> notify(QString title, QString body);
  // Whether notifications are allowed; none when the host cannot tell.
  static QCoro::Task<std::optional<bool>> notifStatus();
  static QCoro::Task<bool> requestNotification();
  static QCoro::Task<> openNotificationSettings();
};

}  // namespace parlivo
