import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// A small icon-only button: its tooltip is its accessible name, and its hover hint goes to the
// panel's hint bar.
AbstractButton {
    id: control

    property string iconName
    property color iconColor: Tokens.muted
    property real iconSize: 18
    property string tooltip
    property string hint
    property SubtitlePanelState panel

    implicitWidth: 30
    implicitHeight: 30
    hoverEnabled: true
    focusPolicy: Qt.NoFocus

    Accessible.role: Accessible.Button
    Accessible.name: tooltip.length > 0 ? tooltip : text
    Accessible.onPressAction: clicked()

    onHoveredChanged: {
        if (!panel || hint.length === 0)
            return;
        if (hovered)
            panel.setHover(hint);
        else
            panel.clearHover(hint);
    }

    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.text: tooltip
    ToolTip.delay: 500

    background: Rectangle {
        radius: 8
        color: control.down ? Tokens.border : (control.hovered ? Tokens.hairline : "transparent")
    }

    contentItem: Item {
        PanelIcon {
            anchors.centerIn: parent
            width: control.iconSize
            height: control.iconSize
            name: control.iconName
            color: control.iconColor
        }
    }
}
