import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// A choice that is on or off by itself (a check box to assistive technology), drawn like the
// other choices. A tap emits clicked; the owner decides whether it is on.
CheckBox {
    id: check

    property bool chosen: false

    checked: chosen
    nextCheckState: function () {}
    implicitHeight: 30
    leftPadding: 12
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: true
    font.pixelSize: 13
    indicator: null

    Accessible.name: text
    Accessible.onPressAction: clicked()
    Accessible.onToggleAction: clicked()

    contentItem: SettingsChipLabel {
        text: check.text
        chosen: check.chosen
    }
    background: SettingsChipBackground {
        chosen: check.chosen
        down: check.down
        hovered: check.hovered
    }
}
