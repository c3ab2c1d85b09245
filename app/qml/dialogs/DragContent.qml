import QtQuick
import QtQuick.Layouts
import Parlivo

// The drag handle directly above the content declared inside.
ColumnLayout {
    id: root

    property DialogDrag drag

    spacing: 0
    Layout.fillWidth: true

    DialogDragHandle {
        drag: root.drag
        Layout.fillWidth: true
    }
}
