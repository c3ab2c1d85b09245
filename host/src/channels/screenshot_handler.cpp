#include <QPointer>

#include "channels/channel_args.h"
#include "channels/channel_handlers.h"

namespace parlivo::host {

MethodHandler screenshotHandler(ScreenshotWindowController& viewer, QObject* context) {
  return [&viewer, context](const QString& method, const QVariant& args, MethodReply reply) {
    const auto paths = textListArg(args, QStringLiteral("paths"));
    if (method != QLatin1String("show") || !paths) {
      reply(MethodResult::notImplemented());
      return;
    }
    const qint64 index = integerArg(args, QStringLiteral("index")).value_or(0);
    // The viewer runs on a later turn, as a block scheduled on the main queue would.
    QPointer<QObject> target(context);
    QMetaObject::invokeMethod(
        context,
        [target, &viewer, paths = *paths, index, reply] {
          if (target) reply(MethodResult::success(viewer.show(paths, index)));
        },
        Qt::QueuedConnection);
  };
}

}  // namespace parlivo::host
