import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl
import QtQuick.Layouts
import Parlivo

// A rounded button of the settings screens with an optional icon; `accent` gives it the accent
// look. A disabled button is drawn at 45 % opacity and ignores taps.
Button {
    id: button

    property bool accent: false
    property string iconName
    property bool centered: false
    property color tint: accent ? "#FFFFFF" : Tokens.text

    implicitHeight: 30
    leftPadding: 12
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    opacity: enabled ? 1 : 0.45
    hoverEnabled: true
    font.pixelSize: 13

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: clicked()

    contentItem: RowLayout {
        spacing: 6

        IconImage {
            visible: button.iconName.length > 0
            source: visible ? "qrc:/qt/qml/Parlivo/assets/icons/" + button.iconName + ".svg" : ""
            color: button.tint
            sourceSize.width: 15
            sourceSize.height: 15
        }
        Text {
            text: button.text
            font.pixelSize: button.font.pixelSize
            color: button.tint
            elide: Text.ElideRight
            horizontalAlignment: button.centered ? Text.AlignHCenter : Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            Layout.fillWidth: true
        }
    }
    background: Rectangle {
        radius: 8
        color: button.accent ? (button.down ? Qt.darker(Tokens.accent, 1.15) : Tokens.accent)
                             : (button.down ? Tokens.border : button.hovered ? Tokens.hairline : Tokens.card)
        border.width: button.accent ? 0 : 1
        border.color: Tokens.border
    }
}
