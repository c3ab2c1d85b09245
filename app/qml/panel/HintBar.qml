import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// One line under the AI bar: the hover hint of the control under the pointer (muted), or the
// default text (faint).
Item {
    id: bar

    required property SubtitlePanelState panel

    objectName: "hintBar"
    implicitHeight: 28

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 1
        color: Tokens.hairline
    }
    Label {
        objectName: "hintText"
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        verticalAlignment: Text.AlignVCenter
        text: bar.panel.hintText
        color: bar.panel.hintIsDefault ? Tokens.faint : Tokens.muted
        font.pixelSize: 11
        elide: Text.ElideRight
        maximumLineCount: 1
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
