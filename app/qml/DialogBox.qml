import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// An alert-style dialog box: the handle and the title on top, the content declared inside, and
// the buttons given as `actions` at the bottom right.
Pane {
    id: box

    property DialogDrag drag
    property DialogSession dialog
    property string title
    default property alias content: body.data
    property alias actions: actionRow.data

    objectName: "dialogBox"
    implicitWidth: 320
    padding: 20
    topPadding: 6

    Accessible.role: Accessible.Dialog
    Accessible.name: title

    background: Rectangle {
        color: Tokens.surface
        radius: 14
        border.color: Tokens.border
        border.width: 1
    }

    contentItem: ColumnLayout {
        spacing: 12

        DragTitle {
            drag: box.drag
            title: box.title
        }
        ColumnLayout {
            id: body

            spacing: 8
            Layout.fillWidth: true
        }
        RowLayout {
            id: actionRow

            spacing: 8
            visible: children.length > 0
            Layout.alignment: Qt.AlignRight
        }
    }
}
