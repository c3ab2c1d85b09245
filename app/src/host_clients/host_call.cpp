/*
 * Makes one method-channel call and folds its three outcomes into a HostAnswer: the value, a
 * composed message for an unimplemented method, or the channel's error.
 */
#include "host_clients/host_call.h"

#include "parlivo/method_channel.h"

namespace parlivo {

QCoro::Task<HostAnswer> callHost(QString channel, QString method, QVariant args) {
  const MethodChannel ch(channel);
  // Only args is moved, because method and channel are read again for the message below.
  auto call = ch.invoke(method, std::move(args));
  MethodResult result = co_await std::move(call);
  switch (result.kind) {
    case MethodResult::Kind::Success:
      co_return HostAnswer{true, std::move(result.value), {}};
    case MethodResult::Kind::NotImplemented:
      co_return HostAnswer{
          false, {}, QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channel)};
    case MethodResult::Kind::Error:
      break;
  }
  co_return HostAnswer{false, {}, std::move(result.error)};
}

// Compares the type first, since toBool would also convert numbers and texts: an integer 1 gives
// nullopt.
std::optional<bool> boolOf(const QVariant& v) {
  if (v.metaType() == QMetaType::fromType<bool>()) return v.toBool();
  return std::nullopt;
}

std::optional<QString> stringOf(const QVariant& v) {
  if (v.metaType() == QMetaType::fromType<QString>()) return v.toString();
  return std::nullopt;
}

}  // namespace parlivo
