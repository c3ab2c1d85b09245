/*
 * Answers permission calls for a platform without permission prompts. The microphone answers
 * depend on a device query that runs on the pool and comes back through the context's event loop;
 * the other methods reply at once with fixed results.
 */
#include <QPointer>
#include <QVariantMap>

#include "channels/channel_handlers.h"
#include "parlivo/log.h"
#include "services/input_device_check.h"

namespace parlivo::host {
namespace {

// Asks PulseAudio on the pool and answers on the context's thread.
void withInputDevice(QThreadPool& pool, QObject* context, std::function<void(bool)> answer) {
  // Turns null when the context is destroyed; the answer is then dropped and no reply is sent.
  QPointer<QObject> target(context);
  pool.start([target, answer = std::move(answer)] {
    const bool present = defaultInputDeviceExists();
    if (!target) return;
    QMetaObject::invokeMethod(
        target,
        [target, answer, present] {
          if (target) answer(present);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace

MethodHandler permissionsHandler(QThreadPool& pool, QObject* context) {
  return [&pool, context](const QString& method, const QVariant&, MethodReply reply) {
    if (method == QLatin1String("check")) {
      // The microphone right on Linux: a default input device exists. Screen capture needs no
      // right on X11.
      withInputDevice(pool, context, [reply](bool mic) {
        // Without an input device this gives `mic` false and `screen` true.
        reply(MethodResult::success(QVariantMap{{QStringLiteral("mic"), mic}, {QStringLiteral("screen"), true}}));
      });
    } else if (method == QLatin1String("requestMic")) {
      // Nothing is requested from the user: this is the same device query as `check`, answered as
      // a bare boolean instead of a map.
      withInputDevice(pool, context, [reply](bool mic) { reply(MethodResult::success(mic)); });
    } else if (method == QLatin1String("requestScreen")) {
      reply(MethodResult::success(true));
    } else if (method == QLatin1String("openScreenSettings")) {
      logLine(QStringLiteral("[permissions] screen capture needs no settings on X11"));
      reply(MethodResult::success());
    } else if (method == QLatin1String("revealApp")) {
      logLine(QStringLiteral("[permissions] nothing to reveal: the program is not a bundle"));
      reply(MethodResult::success());
    } else {
      reply(MethodResult::notImplemented());
    }
  };
}

}  // namespace parlivo::host
