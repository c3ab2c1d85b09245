import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// An item of the panel's menu: its icon and text; its hover hint goes to the hint bar.
MenuItem {
    id: item

    property var entry: ({})
    property SubtitlePanelState panel

    text: entry.text || ""
    hoverEnabled: true
    implicitHeight: 34

    Accessible.role: Accessible.MenuItem
    Accessible.name: text
    Accessible.onPressAction: triggered()

    onHoveredChanged: {
        if (!panel || !entry.hint)
            return;
        if (hovered)
            panel.setHover(entry.hint);
        else
            panel.clearHover(entry.hint);
    }
    onTriggered: if (panel)
        panel.menuSelected(entry.value)

    background: Rectangle {
        radius: 7
        color: item.highlighted ? Qt.rgba(Tokens.accent.r, Tokens.accent.g, Tokens.accent.b, 0.14) : "transparent"
    }
    contentItem: Row {
        leftPadding: 4
        spacing: 10

        PanelIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            name: item.entry.icon || ""
            color: item.entry.warn ? Tokens.warning : Tokens.muted
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            color: Tokens.text
            font.pixelSize: 13
        }
    }
}
