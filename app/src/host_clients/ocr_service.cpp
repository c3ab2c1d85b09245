/*
 * Sends an image path to the host for recognition; a failed call or a non-text answer gives the
 * same empty string as an image without text.
 */
#include "host_clients/ocr_service.h"

#include <QVariantMap>

#include "host_clients/host_call.h"

namespace parlivo {

QCoro::Task<QString> OcrService::recognize(QString path) {
  QVariantMap args;
  args.insert(QStringLiteral("path"), path);
  auto call = callHost(kChannel, QStringLiteral("recognize"), args);
  const HostAnswer answer = co_await std::move(call);
  if (!answer.ok) co_return QString();
  co_return stringOf(answer.value).value_or(QString()).trimmed();
}

}  // namespace parlivo
