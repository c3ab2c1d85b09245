/*
 * Passes the `path` of a `recognize` call to the recognizer and replies from its callback with the
 * text. The recognizer is held by reference, so it must outlive the handler.
 */
#include "channels/channel_args.h"
#include "channels/channel_handlers.h"

namespace parlivo::host {

MethodHandler ocrHandler(TextRecognizer& recognizer, QObject* context) {
  return [&recognizer, context](const QString& method, const QVariant& args, MethodReply reply) {
    const auto path = textArg(args, QStringLiteral("path"));
    if (method != QLatin1String("recognize") || !path) {
      reply(MethodResult::notImplemented());
      return;
    }
    recognizer.recognize(*path, context, [reply](QString text) { reply(MethodResult::success(text)); });
  };
}

}  // namespace parlivo::host
