import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// The "更多" menu: fifteen entries (headers, items, dividers) in the order the panel gives.
Menu {
    id: menu

    property SubtitlePanelState panel
    readonly property var entries: panel ? panel.menuEntries : []

    objectName: "panelMenu"
    width: 260
    padding: 6
    // The hint of an item under the pointer goes with the menu.
    onClosed: if (panel)
        panel.setHover("")

    background: Rectangle {
        radius: 12
        color: Tokens.surface
        border.width: 1
        border.color: Tokens.border
    }

    PanelMenuHeader {
        text: menu.entries.length > 0 ? menu.entries[0].text : ""
    }
    PanelMenuItem {
        objectName: "menu_history"
        entry: menu.entries[1] || ({})
        panel: menu.panel
    }
    PanelMenuItem {
        objectName: "menu_new"
        entry: menu.entries[2] || ({})
        panel: menu.panel
    }
    PanelMenuItem {
        objectName: "menu_segment"
        entry: menu.entries[3] || ({})
        panel: menu.panel
    }
    PanelMenuItem {
        objectName: "menu_shot"
        entry: menu.entries[4] || ({})
        panel: menu.panel
    }
    PanelMenuItem {
        objectName: "menu_hotword"
        entry: menu.entries[5] || ({})
        panel: menu.panel
    }
    MenuSeparator {
        contentItem: Rectangle {
            implicitHeight: 1
            color: Tokens.hairline
        }
    }
    PanelMenuHeader {
        text: menu.entries.length > 7 ? menu.entries[7].text : ""
    }
    PanelMenuItem {
        objectName: "menu_mini"
        entry: menu.entries[8] || ({})
        panel: menu.panel
    }
    PanelMenuItem {
        objectName: "menu_pass"
        entry: menu.entries[9] || ({})
        panel: menu.panel
    }
    MenuSeparator {
        contentItem: Rectangle {
            implicitHeight: 1
            color: Tokens.hairline
        }
    }
    PanelMenuHeader {
        text: menu.entries.length > 11 ? menu.entries[11].text : ""
    }
    PanelMenuItem {
        objectName: "menu_guide"
        entry: menu.entries[12] || ({})
        panel: menu.panel
    }
    PanelMenuItem {
        objectName: "menu_update"
        entry: menu.entries[13] || ({})
        panel: menu.panel
    }
    PanelMenuItem {
        objectName: "menu_diag"
        entry: menu.entries[14] || ({})
        panel: menu.panel
    }
}
