/*
 * Chooses the back-end's base address, the environment before the deployment, and checks it before
 * a request such as the credentials fetch is built on it.
 */
#include "config/backend_address.h"

#include <QUrl>

#include "config/deployment_settings.h"
#include "net/http_client.h"
#include "parlivo/log.h"

namespace parlivo {

std::optional<QString> backendBaseUrl() {
  QString base = qEnvironmentVariable("ORVELLE_CONFIG_URL");
  if (base.isEmpty()) base = deployment::backendUrl();
  base = joinUrl(base, QString());
  // Having no address is an ordinary case and is not logged, unlike a refused one.
  if (base.isEmpty()) return std::nullopt;
  const QUrl url(base, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  const bool secure = scheme == QLatin1String("https");
  const bool local = scheme == QLatin1String("http") && isLoopbackHost(url.host());
  // The host is tested separately, so that a scheme alone is not enough.
  if (!url.isValid() || url.host().isEmpty() || !(secure || local)) {
    logLine(QStringLiteral("[config] back-end address refused: only https (or http to this machine) is used"));
    return std::nullopt;
  }
  return base;
}

}  // namespace parlivo
