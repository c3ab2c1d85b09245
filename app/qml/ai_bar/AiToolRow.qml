import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// The AI bar's six tool buttons in a row, `size` px square. `hint` reports the hover hint of
// the tool the pointer enters (on) or leaves.
Row {
    id: root

    property AiBarState bar
    property int size: 28

    signal hint(bool on, string text)

    spacing: 2

    Repeater {
        model: root.bar ? root.bar.tools : []

        delegate: ToolButton {
            id: chip

            required property var modelData

            objectName: "aiTool_" + modelData.id
            implicitWidth: root.size
            implicitHeight: root.size
            padding: (root.size - 16) / 2
            flat: true
            icon.source: IconImages.url(modelData.icon)
            icon.color: hovered ? Tokens.text : Tokens.muted
            icon.width: 16
            icon.height: 16
            display: AbstractButton.IconOnly
            hoverEnabled: true
            focusPolicy: Qt.NoFocus
            onClicked: root.bar.runTool(modelData.id)
            onHoveredChanged: root.hint(hovered, modelData.hint)

            ToolTip.visible: hovered
            ToolTip.text: modelData.tooltip
            ToolTip.delay: 500

            Accessible.role: Accessible.Button
            Accessible.name: modelData.tooltip
            Accessible.description: modelData.hint
            Accessible.onPressAction: clicked()

            background: Rectangle {
                radius: 7
                color: chip.down ? Tokens.border : chip.hovered ? Tokens.hairline : "transparent"
            }
        }
    }
}
