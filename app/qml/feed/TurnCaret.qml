import QtQuick
import Parlivo

// The caret after a live partial: a thin upright bar whose opacity fades from 0 to 1 and back,
// 900 ms each way, for as long as it exists. It changes without the window drawing again
// (FadingMark).
FadingMark {
    id: caret

    objectName: "turnCaret"
    width: 2
    radius: 1
    fadeFrom: 0
    fadeTo: 1
    fadeMs: 900
    running: caret.visible
}
