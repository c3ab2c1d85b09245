import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// A text action of a banner.
AbstractButton {
    id: control

    implicitHeight: label.implicitHeight + 4
    implicitWidth: label.implicitWidth + 10
    hoverEnabled: true
    focusPolicy: Qt.NoFocus

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: clicked()

    background: Rectangle {
        radius: 5
        color: control.hovered ? Qt.rgba(Tokens.warning.r, Tokens.warning.g, Tokens.warning.b, 0.16) : "transparent"
    }
    contentItem: Label {
        id: label

        text: control.visible ? control.text : ""
        color: Tokens.warning
        font.pixelSize: 11
        font.weight: Font.DemiBold
        font.underline: true
        horizontalAlignment: Text.AlignHCenter
    }
}
