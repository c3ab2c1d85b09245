import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// The top of a dialog box: the drag handle, a gap of 8 and the title. Items declared inside
// follow the title.
ColumnLayout {
    id: root

    property DialogDrag drag
    property string title

    spacing: 0
    Layout.fillWidth: true

    DialogDragHandle {
        drag: root.drag
        Layout.fillWidth: true
    }
    Item {
        implicitHeight: 8
    }
    Label {
        objectName: "dragTitleLabel"
        text: root.title
        visible: text.length > 0
        color: Tokens.text
        font.pixelSize: 16
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
