/*
 * Answers `saveImage` with the result of saving the clipboard image to `path`. The saving runs
 * inside the call, so the reply is sent before the handler returns.
 */
#include "channels/channel_args.h"
#include "channels/channel_handlers.h"
#include "services/clipboard_image.h"

namespace parlivo::host {

MethodHandler clipboardHandler() {
  return [](const QString& method, const QVariant& args, MethodReply reply) {
    const auto path = textArg(args, QStringLiteral("path"));
    if (method != QLatin1String("saveImage") || !path) {
      reply(MethodResult::notImplemented());
      return;
    }
    reply(MethodResult::success(saveClipboardImage(*path)));
  };
}

}  // namespace parlivo::host
