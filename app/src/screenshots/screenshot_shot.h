// One image of the screenshot gallery: the file's path and the label shown on its tile (the
// capture's clock time or its time in the session; may be empty).
#pragma once

#include <QString>

namespace parlivo {

struct ScreenshotShot {
  QString path;
  QString label;
  bool operator==(const ScreenshotShot&) const = default;
};

}  // namespace parlivo
