import QtQuick
import Parlivo

// Draws a dialog box centred in the area it fills, moved by the offset of `drag`. The move is a
// translation: the box keeps its layout and size, its pointer area moves with it, and the
// barrier behind stays where it is.
Item {
    id: root

    property DialogDrag drag
    default property Item box

    // The box stays inside these margins of the window before it is moved (a box may declare
    // its own `dialogInset`).
    readonly property real insetX: box && box.dialogInset !== undefined ? box.dialogInset : 40
    readonly property real insetY: box && box.dialogInset !== undefined ? box.dialogInset : 24

    objectName: "draggableDialog"

    onBoxChanged: {
        if (!box)
            return;
        box.parent = frame;
        box.anchors.fill = frame;
    }

    Item {
        id: frame

        objectName: "draggableDialogFrame"
        width: root.box ? Math.min(root.box.implicitWidth, Math.max(0, root.width - 2 * root.insetX)) : 0
        height: root.box ? Math.min(root.box.implicitHeight, Math.max(0, root.height - 2 * root.insetY)) : 0
        x: Math.round((root.width - width) / 2)
        y: Math.round((root.height - height) / 2)

        transform: Translate {
            x: root.drag ? root.drag.offset.x : 0
            y: root.drag ? root.drag.offset.y : 0
        }

        // Presses on the box stay with the dialog instead of reaching the barrier.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }
    }
}
