// The native screenshot viewer. Not built yet: `show` answers false, and the interface then
// opens its own viewer.
#pragma once

#include <QStringList>

namespace parlivo::host {

class ScreenshotWindowController {
 public:
  // True when the image at the (clamped) index was loaded and the window shown.
  bool show(const QStringList& paths, qint64 index);
};

}  // namespace parlivo::host
