import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// A rounded text button of the history screens; `accent` gives it the accent look. A disabled
// button is drawn at 45 % opacity and ignores taps.
Button {
    id: button

    property bool accent: false
    property bool small: false

    implicitHeight: small ? 26 : 30
    leftPadding: small ? 9 : 12
    rightPadding: small ? 9 : 12
    topPadding: 0
    bottomPadding: 0
    opacity: enabled ? 1 : 0.45
    hoverEnabled: true
    font.pixelSize: small ? 12 : 13

    Accessible.name: text
    Accessible.onPressAction: clicked()

    contentItem: Text {
        text: button.text
        font: button.font
        color: button.accent ? "#FFFFFF" : Tokens.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 8
        color: button.accent ? (button.down ? Qt.darker(Tokens.accent, 1.15) : Tokens.accent)
                             : (button.down ? Tokens.border : button.hovered ? Tokens.hairline : Tokens.card)
        border.width: button.accent ? 0 : 1
        border.color: Tokens.border
    }
}
