/*
 * Logs tray requests in place of showing anything; only showWindow sends a call over the channel.
 */
#include "channels/status_bar_controller.h"

#include "common/log.h"

namespace parlivo::host {

void StatusBarController::install() {
  // Repeated calls stop here, so each controller logs the install once.
  if (installed_) return;
  installed_ = true;
  logLine(QStringLiteral("[tray] install: no status-bar item on this host yet"));
}

void StatusBarController::notify(const QString& title, const QString& body) {
  // The log gets the body's length, not its text.
  logLine(QStringLiteral("[tray] notification: %1 (%2 characters)").arg(title).arg(body.size()));
}

void StatusBarController::showWindow() { channel_.invoke(QStringLiteral("showWindow"), QVariant(), nullptr); }

}  // namespace parlivo::host
