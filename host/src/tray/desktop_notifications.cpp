/*
 * Sends each notification as a chain of asynchronous bus calls: the capabilities reply decides
 * whether the body is escaped, then the Notify reply either yields an id for ours_ or hands the
 * text to the external program. whenAnswered carries these calls and turns a missing bus into an
 * error reply, so the handlers have a single failure path. Calls take their connection from bus(),
 * which also subscribes to the signals that read and shrink ours_.
 */
#include "tray/desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QVariantMap>

#include "parlivo/log.h"

namespace parlivo::host {
namespace {

QDBusMessage call(const QString& method) {
  return QDBusMessage::createMethodCall(DesktopNotifications::kService, DesktopNotifications::kPath,
                                        DesktopNotifications::kInterface, method);
}

// Runs `done` with the reply once it arrives (or the call fails), unless `context` is gone.
void whenAnswered(QDBusConnection& bus, const QDBusMessage& message, QObject* context,
                  std::function<void(const QDBusMessage&)> done) {
  // Queued, so that `done` does not run before the caller has returned; the queued call is dropped
  // if `context` is destroyed first.
  if (!bus.isConnected()) {
    QDBusMessage failed = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
                                                   QStringLiteral("no session bus"));
    QMetaObject::invokeMethod(
        context, [done, failed] { done(failed); }, Qt::QueuedConnection);
    return;
  }
  // `context` is both parent of the watcher and receiver of the connection, so destroying it ends
  // the wait and a `this` captured in `done` is not used afterwards.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, DesktopNotifications::callTimeoutMs), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done] {
    watcher->deleteLater();
    done(watcher->reply());
  });
}

}  // namespace

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {}

QDBusConnection& DesktopNotifications::bus() {
  // The signals are subscribed together with the first lookup; returning early keeps later calls
  // from subscribing again, which would run the slots twice per signal.
  if (bus_) return *bus_;
  bus_ = QDBusConnection::sessionBus();
  if (bus_->isConnected()) {
    bus_->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    bus_->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
  }
  return *bus_;
}

void DesktopNotifications::post(const QString& title, const QString& body) {
  // The server's capabilities say whether it reads the body as markup.
  whenAnswered(bus(), call(QStringLiteral("GetCapabilities")), this, [this, title, body](const QDBusMessage& reply) {
    // An error counts as "no markup" and the chain goes on, so the fallback is decided in
    // sendNotify alone. With a server that hangs, both calls run out their 5000 ms and the program
    // starts after about ten seconds.
    const bool markup = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                        reply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
    sendNotify(title, body, markup);
  });
}

void DesktopNotifications::sendNotify(const QString& title, const QString& body, bool markup) {
  QDBusMessage message = call(QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("parlivo"));
  hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
  // The argument order and C++ types form the D-Bus signature, hence the explicit uint and int. Id
  // 0 replaces no earlier notification, and -1 leaves the expiry to the server. With markup, a
  // body "a<b" is sent as "a&lt;b".
  message << QStringLiteral("Parlivo") << uint(0) << QStringLiteral("parlivo") << title
          << (markup ? body.toHtmlEscaped() : body)
          << QStringList{QStringLiteral("default"), QStringLiteral("显示 Parlivo")} << hints << int(-1);
  whenAnswered(bus(), message, this, [this, title, body](const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      // The server assigns the id, so it is known only from this reply.
      ours_.insert(reply.arguments().first().toUInt());
      return;
    }
    sendByProgram(title, body, reply.errorMessage());
  });
}

QStringList DesktopNotifications::notifySendArguments(const QString& title, const QString& body) {
  // "--" ends the options: a title that begins with "-" stays a title.
  return {QStringLiteral("--app-name=Parlivo"), QStringLiteral("--icon=parlivo"), QStringLiteral("--"), title, body};
}

void DesktopNotifications::sendByProgram(const QString& title, const QString& body, const QString& why) {
  logLine(
      QStringLiteral("[tray] notification server unreachable (%1); using %2").arg(loggedText(why), notifySendProgram));
  // A failure to start is ignored, and nothing is retried.
  QProcess::startDetached(notifySendProgram, notifySendArguments(title, body));
}

void DesktopNotifications::probe(std::function<void(bool answered, QString error)> done) {
  whenAnswered(bus(), call(QStringLiteral("GetServerInformation")), this, [done](const QDBusMessage& reply) {
    const bool answered = reply.type() == QDBusMessage::ReplyMessage;
    done(answered, answered ? QString() : reply.errorMessage());
  });
}

// The server's signals can also concern other programs' notifications, so the id must be in ours_.
void DesktopNotifications::onActionInvoked(uint id, const QString& action) {
  if (action == QLatin1String("default") && ours_.contains(id)) emit clicked();
}

void DesktopNotifications::onClosed(uint id, uint) { ours_.remove(id); }

}  // namespace parlivo::host
