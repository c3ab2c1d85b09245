#include "live/tray_notices.h"

#include "async/clock.h"
#include "async/detach.h"
#include "host_clients/tray_service.h"

namespace parlivo {

void TrayNotices::notify(const QString& key, const QString& title, const QString& body, qint64 cooldownMs) {
  const qint64 t = clock_.nowEpochMs();
  auto it = sentAt_.constFind(key);
  if (it != sentAt_.cend() && t - *it < cooldownMs) return;
  sentAt_.insert(key, t);
  detach(TrayService::notify(title, body), "tray notice");
}

}  // namespace parlivo
