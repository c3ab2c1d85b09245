// Local notifications through the desktop's notification server (org.freedesktop.Notifications
// on the session bus). A body is escaped when the server reads markup; each notification offers
// the "default" action, and `clicked` tells when the user chose it on one of ours. When the
// server cannot be reached the notification goes out through `notify-send`, started with its
// arguments (no shell) and not waited for.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace parlivo::host {

class DesktopNotifications final : public QObject {
  Q_OBJECT
 public:
  static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
  static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
  static inline const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
  // Settings that only tests change.
  static inline QString notifySendProgram = QStringLiteral("notify-send");
  static inline int callTimeoutMs = 5000;

  explicit DesktopNotifications(QObject* parent = nullptr);

  void post(const QString& title, const QString& body);

  // Asks the server who it is: `done` gets whether it answered, and the bus's error text when
  // it did not. Never called after this object is gone.
  void probe(std::function<void(bool answered, QString error)> done);

  // The arguments `notify-send` gets for a notification.
  static QStringList notifySendArguments(const QString& title, const QString& body);

 signals:
  void clicked();

 private slots:
  void onActionInvoked(uint id, const QString& action);
  void onClosed(uint id, uint reason);

 private:
  void sendNotify(const QString& title, const QString& body, bool markup);
  void sendByProgram(const QString& title, const QString& body, const QString& why);
  // The session bus, connected (and the server's signals followed) on the first use: a
  // notification is not part of the first frame.
  QDBusConnection& bus();

  std::optional<QDBusConnection> bus_;
  QSet<uint> ours_;  // notifications posted and not yet closed
};

}  // namespace parlivo::host
