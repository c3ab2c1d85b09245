#include "channels/channel_args.h"
#include "channels/channel_handlers.h"
#include "parlivo/log.h"

namespace parlivo::host {

MethodHandler trayHandler(StatusBarController& statusBar) {
  return [&statusBar](const QString& method, const QVariant& args, MethodReply reply) {
    if (method == QLatin1String("install")) {
      statusBar.install();
      reply(MethodResult::success());
    } else if (method == QLatin1String("notify")) {
      statusBar.notify(textArg(args, QStringLiteral("title")).value_or(QStringLiteral("Parlivo")),
                       textArg(args, QStringLiteral("body")).value_or(QString()));
      reply(MethodResult::success());
    } else if (method == QLatin1String("notifStatus") || method == QLatin1String("requestNotif")) {
      // Notifications need no permission here: they are allowed when a notification server
      // answers on the session bus.
      statusBar.notifications().probe(
          [reply](bool answered, const QString&) { reply(MethodResult::success(answered)); });
    } else if (method == QLatin1String("openNotifSettings")) {
      // The notification server's settings are its own; the desktop has no common pane.
      logLine(QStringLiteral("[tray] no notification settings to open"));
      reply(MethodResult::success());
    } else {
      reply(MethodResult::notImplemented());
    }
  };
}

}  // namespace parlivo::host
