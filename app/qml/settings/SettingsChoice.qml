import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// One choice of a row of choices (a radio button to assistive technology; the choices of one row
// share their parent and form its exclusive group): drawn filled while `chosen`. A tap emits
// clicked; the owner decides what is chosen.
RadioButton {
    id: choice

    property bool chosen: false

    checked: chosen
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
        text: choice.text
        chosen: choice.chosen
    }
    background: SettingsChipBackground {
        chosen: choice.chosen
        down: choice.down
        hovered: choice.hovered
    }
}
