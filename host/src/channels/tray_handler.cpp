#include "channels/channel_args.h"
#include "channels/channel_handlers.h"
#include "common/log.h"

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
      // No notification service is reached yet: not authorised.
      reply(MethodResult::success(false));
    } else if (method == QLatin1String("openNotifSettings")) {
      logLine(QStringLiteral("[tray] no notification settings to open"));
      reply(MethodResult::success());
    } else {
      reply(MethodResult::notImplemented());
    }
  };
}

}  // namespace parlivo::host
