import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// One toggle of a row of choices: drawn filled while `chosen`. A tap emits clicked; the owner
// decides what is chosen.
Button {
    id: choice

    property bool chosen: false

    implicitHeight: 30
    leftPadding: 12
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: true
    font.pixelSize: 13

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: chosen
    Accessible.onPressAction: clicked()
    Accessible.onToggleAction: clicked()

    contentItem: Text {
        text: choice.text
        font.pixelSize: choice.font.pixelSize
        font.weight: choice.chosen ? Font.DemiBold : Font.Normal
        color: choice.chosen ? Tokens.accent : Tokens.muted
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 8
        color: choice.chosen ? Qt.rgba(Tokens.accent.r, Tokens.accent.g, Tokens.accent.b, 0.14) : (choice.down ? Tokens.border : choice.hovered ? Tokens.hairline : "transparent")
        border.width: 1
        border.color: choice.chosen ? Qt.rgba(Tokens.accent.r, Tokens.accent.g, Tokens.accent.b, 0.55) : Tokens.border
    }
}
