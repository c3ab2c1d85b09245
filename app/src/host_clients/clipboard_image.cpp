/*
 * Asks the host to write the clipboard image to a path; a failed call and any answer but an exact
 * true give false.
 */
#include "host_clients/clipboard_image.h"

#include <QVariantMap>

#include "host_clients/host_call.h"

namespace parlivo {

QCoro::Task<bool> ClipboardImage::saveAsPng(QString path) {
  QVariantMap args;
  args.insert(QStringLiteral("path"), path);
  auto call = callHost(kChannel, QStringLiteral("saveImage"), args);
  const HostAnswer answer = co_await std::move(call);
  co_return answer.ok&& boolOf(answer.value).value_or(false);
}

}  // namespace parlivo
