// Screens and the pointer from Qt: a screen's geometry is its frame, its available geometry
// (without panels, as the window manager reports them) its visible frame.
#pragma once

#include "parlivo/platform.h"

namespace parlivo::host {

class QtScreens final : public Screens {
 public:
  QList<ScreenInfo> screens() const override;
  ScreenInfo primary() const override;
  QPoint cursorPosition() const override;
};

}  // namespace parlivo::host
