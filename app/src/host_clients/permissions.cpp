/*
 * Queries and requests the microphone and screen rights through the host. The fall-backs differ:
 * check reports both rights as granted when the call fails or the answer is not a map, while the
 * requests share askBool and fall back to false.
 */
#include "host_clients/permissions.h"

#include <QVariantMap>

#include "host_clients/host_call.h"

namespace parlivo {
namespace {

QCoro::Task<bool> askBool(QString method) {
  auto call = callHost(Permissions::kChannel, std::move(method));
  const HostAnswer answer = co_await std::move(call);
  co_return answer.ok&& boolOf(answer.value).value_or(false);
}

}  // namespace

QCoro::Task<PermissionStatus> Permissions::check() {
  auto call = callHost(kChannel, QStringLiteral("check"));
  const HostAnswer answer = co_await std::move(call);
  if (!answer.ok || answer.value.metaType() != QMetaType::fromType<QVariantMap>()) co_return PermissionStatus{};
  // Once there is a map, a missing or non-boolean entry counts as not granted: a map with only mic
  // set to true gives screen false.
  const QVariantMap map = answer.value.toMap();
  // Only an exact true grants a right.
  co_return PermissionStatus{boolOf(map.value(QStringLiteral("mic"))).value_or(false),
                             boolOf(map.value(QStringLiteral("screen"))).value_or(false)};
}

QCoro::Task<bool> Permissions::requestMic() { return askBool(QStringLiteral("requestMic")); }

QCoro::Task<bool> Permissions::requestScreen() { return askBool(QStringLiteral("requestScreen")); }

// The answer is dropped, so the caller learns when the call has ended but not whether it worked.
QCoro::Task<> Permissions::openScreenSettings() {
  auto call = callHost(kChannel, QStringLiteral("openScreenSettings"));
  co_await std::move(call);
}

QCoro::Task<> Permissions::revealApp() {
  auto call = callHost(kChannel, QStringLiteral("revealApp"));
  co_await std::move(call);
}

}  // namespace parlivo
