import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// A small icon-only button of the history screens; `name` is its tooltip and accessible name.
ToolButton {
    id: button

    property string name
    property string iconName
    property color tint: Tokens.muted

    implicitWidth: 30
    implicitHeight: 30
    padding: 5
    flat: true
    icon.source: "qrc:/qt/qml/Parlivo/assets/icons/" + iconName + ".svg"
    icon.color: tint
    icon.width: 18
    icon.height: 18
    display: AbstractButton.IconOnly
    hoverEnabled: true
    focusPolicy: Qt.TabFocus

    ToolTip.visible: hovered && name.length > 0
    ToolTip.text: name
    ToolTip.delay: 600

    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.onPressAction: clicked()

    background: Rectangle {
        radius: 8
        color: button.down ? Tokens.border : button.hovered ? Tokens.hairline : "transparent"
    }
}
