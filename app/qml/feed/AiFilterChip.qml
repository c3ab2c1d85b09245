import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// The "只看 AI" chip: neutral while off, the accent colour while on.
AbstractButton {
    id: chip

    property bool on

    objectName: "aiFilterChip"
    text: "只看 AI"
    implicitHeight: 24
    implicitWidth: row.implicitWidth + 20
    hoverEnabled: true
    focusPolicy: Qt.NoFocus

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: on
    Accessible.onPressAction: clicked()

    ToolTip.visible: hovered
    ToolTip.text: on ? "显示全部字幕" : "只看 AI 问答，隐藏普通字幕"
    ToolTip.delay: 500

    background: Rectangle {
        radius: 12
        color: chip.on ? Qt.rgba(Tokens.accent.r, Tokens.accent.g, Tokens.accent.b, 0.18) : Tokens.surface
        border.width: 1
        border.color: chip.on ? Tokens.accent : Tokens.border
    }
    contentItem: Item {
        Row {
            id: row

            anchors.centerIn: parent
            spacing: 5

            PanelIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 13
                height: 13
                name: "sparkle"
                color: chip.on ? Tokens.accent : Tokens.muted
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: chip.text
                color: chip.on ? Tokens.accent : Tokens.muted
                font.pixelSize: 12
            }
        }
    }
}
