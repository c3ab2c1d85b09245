#include "tray/status_bar_controller.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QMetaMethod>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <utility>

#include "parlivo/log.h"

namespace parlivo::host {
namespace {

// The first `count` characters (a character outside the basic plane is not split).
QString leadingCharacters(const QString& text, int count) {
  qsizetype end = 0;
  for (int n = 0; n < count && end < text.size(); ++n)
    end += (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) ? 2 : 1;
  return text.left(end);
}

// A menu reads "&" as the mark of a shortcut letter.
QString menuText(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

}  // namespace

StatusBarController::StatusBarController(MethodChannel channel, QPointer<QWindow> mainWindow, QObject* parent)
    : QObject(parent), channel_(std::move(channel)), mainWindow_(std::move(mainWindow)) {
  // A click on one of our notifications does what "显示 Parlivo" does.
  connect(&notifications_, &DesktopNotifications::clicked, this, &StatusBarController::showWindow);
}

StatusBarController::~StatusBarController() = default;

void StatusBarController::install() {
  if (firstFrame_) {
    installAsked_ = true;
    return;
  }
  QMetaObject::invokeMethod(this, &StatusBarController::installNow, Qt::QueuedConnection);
}

void StatusBarController::installAfterFirstFrame(QQuickWindow* window) {
  if (!window || firstFrame_) return;
  // frameSwapped may come from the render thread: queued to this thread.
  firstFrame_ = connect(
      window, &QQuickWindow::frameSwapped, this,
      [this] {
        // A turn later: after what else waits for the first frame, its report among them.
        QMetaObject::invokeMethod(this, &StatusBarController::releaseInstall, Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void StatusBarController::releaseInstall() {
  if (!firstFrame_) return;
  disconnect(firstFrame_);
  firstFrame_ = {};
  if (std::exchange(installAsked_, false)) installNow();
}

void StatusBarController::notify(const QString& title, const QString& body) {
  QMetaObject::invokeMethod(
      this, [this, title, body] { notifyNow(title, body); }, Qt::QueuedConnection);
}

void StatusBarController::installNow() {
  if (item_) return;
  // Qt's own answer is asked only once a tray host runs: it keeps its first answer about the
  // bus's trays for the life of the process.
  if (!TrayHostWatcher::trayHostRunning() || !QSystemTrayIcon::isSystemTrayAvailable()) {
    if (!watcher_) {
      logLine(QStringLiteral("[tray] no system tray on this desktop: the status-bar item comes when one starts"));
      watcher_ = std::make_unique<TrayHostWatcher>();
      connect(watcher_.get(), &TrayHostWatcher::appeared, this, &StatusBarController::installNow, Qt::QueuedConnection);
    }
    return;
  }
  if (watcher_) {
    watcher_.release()->deleteLater();
    logLine(QStringLiteral("[tray] a system tray started: installing the status-bar item"));
  }
  icon_ = std::make_unique<TrayIcon>();
  auto item = std::make_unique<QSystemTrayIcon>(icon_->icon(false));
  item->setToolTip(kToolTip);

  auto menu = std::make_unique<QMenu>();
  alertLine_ = menu->addAction(QString());
  alertLine_->setEnabled(false);
  alertLine_->setVisible(false);
  connect(menu->addAction(QStringLiteral("显示 Parlivo")), &QAction::triggered, this, &StatusBarController::showWindow);
  menu->addSeparator();
  QAction* quitEntry = menu->addAction(QStringLiteral("退出 Parlivo"));
  quitEntry->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(quitEntry, &QAction::triggered, this, &StatusBarController::quit);
  // Opening the menu acknowledges the alert.
  connect(menu.get(), &QMenu::aboutToShow, this, [this] { setAlert(false); });
  item->setContextMenu(menu.get());
  // A plain click opens the menu as well.
  connect(item.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger && menu_ && !menu_->isVisible()) menu_->popup(QCursor::pos());
  });
  item->show();
  menu_ = std::move(menu);
  item_ = std::move(item);
  emit statusItemChanged();

  notifications_.probe([](bool answered, const QString& error) {
    logLine(QStringLiteral("[tray] notifications granted=%1 err=%2")
                .arg(answered ? QStringLiteral("true") : QStringLiteral("false"),
                     error.isEmpty() ? QStringLiteral("nil") : loggedText(error)));
  });
}

void StatusBarController::setAlert(bool on) {
  if (on == alert_ || !item_) return;
  alert_ = on;
  item_->setIcon(icon_->icon(on));
  if (!on) {
    item_->setToolTip(kToolTip);
    alertLine_->setVisible(false);
    return;
  }
  const QString text = alertBody_.isEmpty() ? alertTitle_ : alertBody_;
  item_->setToolTip(text);
  alertLine_->setText(menuText(kAlertLinePrefix + leadingCharacters(text, kAlertLineCharacters)));
  alertLine_->setVisible(true);
}

void StatusBarController::notifyNow(const QString& title, const QString& body) {
  // A notification does not wait for the first frame: the item it marks comes now.
  releaseInstall();
  alertTitle_ = title;
  alertBody_ = body;
  setAlert(true);
  // Asks for attention until the window is activated (an informational request).
  if (mainWindow_) mainWindow_->alert(0);
  notifications_.post(title, body);
}

void StatusBarController::showWindow() {
  setAlert(false);
  // Not waited for; once the interface has shown its window, it comes to the front.
  channel_.invoke(QStringLiteral("showWindow"), QVariant(), [this, guard = QPointer(this)](MethodResult) {
    if (guard) bringWindowForward();
  });
}

void StatusBarController::bringWindowForward() {
  if (!mainWindow_ || !mainWindow_->isVisible()) return;
  mainWindow_->raise();
  mainWindow_->requestActivate();
}

bool StatusBarController::shown() const { return item_ && TrayHostWatcher::trayHostRunning(); }

void StatusBarController::quit() {
  // The one who ends the program hears of it; without a listener it ends at once (exit: the main
  // window refuses to close).
  if (isSignalConnected(QMetaMethod::fromSignal(&StatusBarController::quitRequested)))
    emit quitRequested();
  else
    QCoreApplication::exit(0);
}

}  // namespace parlivo::host
