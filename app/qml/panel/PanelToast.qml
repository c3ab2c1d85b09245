import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// The panel's toast: a centred capsule 84 px above the bottom, at most two lines, green for
// success and in the warning colour for a warning. It lets clicks through.
Item {
    id: toast

    required property SubtitlePanelState panel

    objectName: "toast"
    anchors.fill: parent
    visible: panel.toast.length > 0
    enabled: false

    Rectangle {
        id: capsule

        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 84
        width: Math.min(label.implicitWidth + 32, parent.width - 28)
        height: label.height + 16
        radius: Math.min(height / 2, 18)
        color: Tokens.surface
        border.width: 1
        border.color: Tokens.border

        Label {
            id: label

            objectName: "toastText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, toast.width - 28 - 32)
            text: toast.panel.toast
            color: toast.panel.toastOk ? Tokens.selfGreen : Tokens.warning
            font.pixelSize: 13
            font.weight: Font.Medium
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
