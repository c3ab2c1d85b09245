import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// A chip that runs an action (a push button to assistive technology), drawn like the choices.
Button {
    id: chip

    property bool chosen: false

    implicitHeight: 30
    leftPadding: 12
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: true
    font.pixelSize: 13

    Accessible.name: text
    Accessible.onPressAction: clicked()

    contentItem: SettingsChipLabel {
        text: chip.text
        chosen: chip.chosen
    }
    background: SettingsChipBackground {
        chosen: chip.chosen
        down: chip.down
        hovered: chip.hovered
    }
}
