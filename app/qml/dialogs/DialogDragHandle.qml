import QtQuick
import Parlivo

// The handle of a draggable dialog: a short bar centred in a strip 16 high. A drag that starts
// anywhere on the strip moves the dialog by the pointer's movement.
Item {
    id: handle

    property DialogDrag drag

    objectName: "dialogDragHandle"
    implicitWidth: 36
    implicitHeight: 16

    Accessible.role: Accessible.Grip
    Accessible.name: "拖动对话框"

    Rectangle {
        objectName: "dialogDragBar"
        anchors.centerIn: parent
        width: 36
        height: 4
        radius: 2
        color: Tokens.faint
    }

    MouseArea {
        // Scene coordinates: the strip itself moves with the dialog.
        property point last

        anchors.fill: parent
        cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
        preventStealing: true
        onPressed: mouse => last = mapToItem(null, mouse.x, mouse.y)
        onPositionChanged: mouse => {
            const p = mapToItem(null, mouse.x, mouse.y);
            if (handle.drag)
                handle.drag.moveBy(p.x - last.x, p.y - last.y);
            last = p;
        }
    }
}
