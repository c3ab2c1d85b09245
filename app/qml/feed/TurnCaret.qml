import QtQuick

// The caret after a live partial: a thin upright bar whose opacity fades from 0 to 1 and back,
// 900 ms each way, for as long as it exists.
Rectangle {
    id: caret

    objectName: "turnCaret"
    width: 2
    radius: 1

    SequentialAnimation on opacity {
        loops: Animation.Infinite
        running: caret.visible
        NumberAnimation {
            from: 0
            to: 1
            duration: 900
        }
        NumberAnimation {
            from: 1
            to: 0
            duration: 900
        }
    }
}
