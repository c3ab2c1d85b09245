import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// A one-line text field of the settings screens; `name` is its accessible name.
TextField {
    id: field

    property string name: placeholderText

    implicitHeight: 32
    font.pixelSize: 13
    color: Tokens.text
    placeholderTextColor: Tokens.faint
    selectByMouse: true
    leftPadding: 10
    rightPadding: 10

    Accessible.name: name

    background: Rectangle {
        radius: 8
        color: Tokens.codeBackground
        border.width: 1
        border.color: field.activeFocus ? Tokens.accent : Tokens.border
    }
}
