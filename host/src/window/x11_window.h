// What Qt does not offer for a window on X11: its input shape (the area that takes pointer
// input; the rest goes to the windows behind) and the skip-taskbar state. Both answer false
// when the program does not run on X11 or the server lacks the extension.
#pragma once

#include <QRect>
#include <optional>

class QWindow;
struct xcb_connection_t;

namespace parlivo::host {

// Qt's own connection to the X server, or null when the program runs on another platform.
xcb_connection_t* x11Connection();

// Only `region` (window coordinates) takes pointer input; none: the whole window again.
bool setInputRegion(QWindow* window, std::optional<QRect> region);

// Adds or removes _NET_WM_STATE_SKIP_TASKBAR: on the window's property while it is unmapped,
// through the window manager while it is shown.
bool setSkipTaskbar(QWindow* window, bool skip);

}  // namespace parlivo::host
