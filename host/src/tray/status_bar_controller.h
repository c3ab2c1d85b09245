// The status-bar item (a system-tray icon with its menu) and the local notifications. A
// notification raises an alert on the item — a red mark on the icon, its text as tooltip and as
// the first menu line — until the user opens the menu, chooses "显示 Parlivo" or clicks a
// notification; those last two also send "showWindow" to the interface over the tray channel
// and bring the main window forward. Installing and notifying run on a later event-loop turn.
// Without a tray host on the desktop, installing waits for one and adds the item when it comes.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>
#include <memory>

#include "parlivo/method_channel.h"
#include "tray/desktop_notifications.h"
#include "tray/tray_host_watcher.h"
#include "tray/tray_icon.h"

class QAction;
class QMenu;
class QQuickWindow;
class QSystemTrayIcon;

namespace parlivo::host {

class StatusBarController final : public QObject {
  Q_OBJECT
 public:
  static inline const QString kToolTip = QStringLiteral("Parlivo");
  static inline const QString kAlertLinePrefix = QStringLiteral("⚠︎ ");
  static constexpr int kAlertLineCharacters = 80;

  // `mainWindow` is the window that is brought forward and asked to draw attention.
  explicit StatusBarController(MethodChannel channel, QPointer<QWindow> mainWindow = {}, QObject* parent = nullptr);
  ~StatusBarController() override;

  // Adds the item once; without a system tray on the desktop, once a tray host starts.
  void install();
  // From now on the item is added only after `window` has shown its first frame (or with the
  // first notification, if that comes before): the tray's bus and widgets are no part of it.
  void installAfterFirstFrame(QQuickWindow* window);
  void notify(const QString& title, const QString& body);
  // The menu entry "显示 Parlivo".
  void showWindow();
  // The menu entry "退出 Parlivo": asks to end the program (quitRequested), or ends it when
  // nobody listens.
  void quit();

  DesktopNotifications& notifications() { return notifications_; }

  bool installed() const { return item_ != nullptr; }
  // Installed, and a tray host shows it now: a hidden window can come back through it.
  bool shown() const;
  // Waiting for a tray host to start.
  bool waitingForTray() const { return watcher_ != nullptr; }
  bool alert() const { return alert_; }
  QSystemTrayIcon* item() const { return item_.get(); }
  QMenu* menu() const { return menu_.get(); }
  QAction* alertLine() const { return alertLine_; }

 signals:
  void statusItemChanged();
  void quitRequested();

 private:
  void installNow();
  // Ends the wait for the first frame, installing if asked to.
  void releaseInstall();
  void notifyNow(const QString& title, const QString& body);
  void setAlert(bool on);
  void bringWindowForward();

  MethodChannel channel_;
  QPointer<QWindow> mainWindow_;
  DesktopNotifications notifications_;
  std::unique_ptr<TrayIcon> icon_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> item_;
  std::unique_ptr<TrayHostWatcher> watcher_;
  QAction* alertLine_ = nullptr;
  QMetaObject::Connection firstFrame_;  // while set, install waits for the first frame
  bool installAsked_ = false;
  bool alert_ = false;
  QString alertTitle_;
  QString alertBody_;
};

}  // namespace parlivo::host
