/*
 * Ignores both arguments, loads nothing and reports that no window was shown.
 */
#include "channels/screenshot_window_controller.h"

namespace parlivo::host {

bool ScreenshotWindowController::show(const QStringList&, qint64) { return false; }

}  // namespace parlivo::host
