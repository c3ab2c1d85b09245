import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// A round icon button of the screenshot viewer, light on a dark disc; `name` is its
// tooltip and accessible name.
RoundButton {
    id: button

    property string name
    property string iconName

    implicitWidth: 40
    implicitHeight: 40
    padding: 10
    icon.source: "qrc:/qt/qml/Parlivo/assets/icons/" + iconName + ".svg"
    icon.color: "white"
    icon.width: 20
    icon.height: 20
    display: AbstractButton.IconOnly
    hoverEnabled: true
    focusPolicy: Qt.NoFocus

    ToolTip.visible: hovered
    ToolTip.text: name
    ToolTip.delay: 600

    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.onPressAction: clicked()

    // The light tint lies on a dark disc, so that the button also shows over a light image.
    background: Rectangle {
        radius: width / 2
        color: "#8C000000"

        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: button.down ? "#66FFFFFF" : button.hovered ? "#4DFFFFFF" : "#33FFFFFF"
        }
    }
}
