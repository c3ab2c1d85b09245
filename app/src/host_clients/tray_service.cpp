/*
 * Links the window and the host's tray in both directions: init registers a handler for calls from
 * the host and then asks it to install the tray, while the other methods each make one call to the
 * host. Errors do not reach the caller as such; they are logged, turned into a default or dropped.
 */
#include "host_clients/tray_service.h"

#include <QVariantMap>

#include "host_clients/host_call.h"
#include "parlivo/log.h"
#include "parlivo/method_channel.h"
#include "parlivo/platform.h"

namespace parlivo {

QCoro::Task<> TrayService::init(QPointer<WindowManager> window) {
  // Installed before "install" so that an early "showWindow" is served.
  MethodChannel(kChannel).setHandler([window](const QString& method, const QVariant&, MethodReply reply) {
    // The QPointer turns null once the window is destroyed, so a later tray click leaves it alone.
    if (method == QLatin1String("showWindow") && window) {
      if (window->isMinimized()) window->restore();
      window->show();
      window->focus();
    }
    // Replies to every method, handled or not, so the host is not left waiting.
    reply(MethodResult::success());
  });
  auto call = callHost(kChannel, QStringLiteral("install"));
  const HostAnswer answer = co_await std::move(call);
  if (answer.ok)
    logLine(QStringLiteral("[tray] installed"));
  else
    logLine(QStringLiteral("[tray] install failed: ") + answer.error);
}

QCoro::Task<> TrayService::notify(QString title, QString body) {
  QVariantMap args;
  args.insert(QStringLiteral("title"), title);
  args.insert(QStringLiteral("body"), body);
  auto call = callHost(kChannel, QStringLiteral("notify"), args);
  const HostAnswer answer = co_await std::move(call);
  if (answer.ok)
    logLine(QStringLiteral("[tray] notify: ") + title);
  else
    logLine(QStringLiteral("[tray] notify failed: ") + answer.error);
}

QCoro::Task<std::optional<bool>> TrayService::notifStatus() {
  auto call = callHost(kChannel, QStringLiteral("notifStatus"));
  const HostAnswer answer = co_await std::move(call);
  // Empty both for a failed call and for a non-boolean answer, which keeps "unknown" apart from a
  // plain false.
  co_return answer.ok ? boolOf(answer.value) : std::nullopt;
}

QCoro::Task<bool> TrayService::requestNotification() {
  auto call = callHost(kChannel, QStringLiteral("requestNotif"));
  const HostAnswer answer = co_await std::move(call);
  // Here the unknown case does collapse into false.
  co_return answer.ok&& boolOf(answer.value).value_or(false);
}

// Waits for the host's answer but ignores and does not log it.
QCoro::Task<> TrayService::openNotificationSettings() {
  auto call = callHost(kChannel, QStringLiteral("openNotifSettings"));
  co_await std::move(call);
}

}  // namespace parlivo
