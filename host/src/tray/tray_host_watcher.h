// Tells when a tray host comes up on the desktop after the program: an XEmbed tray manager
// taking the selection "_NET_SYSTEM_TRAY_S<screen>" (it announces itself with a MANAGER message
// on the root window), or a StatusNotifierWatcher on the session bus that has a host registered.
// Many panels start after the programs of the session's autostart.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <vector>

class QDBusServiceWatcher;

namespace parlivo::host {

class TrayHostWatcher final : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  static inline const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
  static inline const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

  // Watches from now on; `appeared` may come more than once.
  explicit TrayHostWatcher(QObject* parent = nullptr);
  ~TrayHostWatcher() override;

  // A tray host of either kind runs now.
  static bool trayHostRunning();
  static bool xembedManagerRunning();
  static bool notifierHostRegistered();

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 signals:
  void appeared();

 private slots:
  void onNotifierHostRegistered();

 private:
  void announce();

  std::vector<uint32_t> selections_;  // the manager selection atom of every screen
  uint32_t managerAtom_ = 0;
  QDBusServiceWatcher* busWatcher_ = nullptr;
};

}  // namespace parlivo::host
