import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// The window bar: the session title (a click renames it), the mini-orb, settings and menu
// buttons. A drag that starts anywhere on it moves the window; its left 84 px stay free for the
// window buttons of the system's title bar.
Item {
    id: bar

    required property SubtitlePanelState panel
    property bool compact
    readonly property var menu: more.menu

    objectName: "windowBar"
    implicitHeight: compact ? 38 : 44

    DragHandler {
        target: null
        onActiveChanged: if (active)
            bar.panel.startWindowDrag()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 84
        anchors.rightMargin: 8
        spacing: 2

        AbstractButton {
            id: title

            objectName: "windowTitle"
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: bar.panel.windowTitle
            hoverEnabled: true
            focusPolicy: Qt.NoFocus
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.description: "点击重命名会议"
            Accessible.onPressAction: clicked()
            onClicked: bar.panel.renameSession()
            ToolTip.visible: hovered
            ToolTip.text: "点击重命名会议"
            ToolTip.delay: 500
            background: null
            contentItem: Label {
                text: title.text
                color: Tokens.text
                font.pixelSize: 14
                font.weight: Font.Bold
                elide: Text.ElideRight
                maximumLineCount: 1
                verticalAlignment: Text.AlignVCenter
            }
        }
        IconButton {
            objectName: "miniButton"
            iconName: "orb"
            tooltip: "收成小球"
            hint: "收起为桌面小球，点小球可展开"
            panel: bar.panel
            onClicked: bar.panel.enterMini()
        }
        IconButton {
            objectName: "settingsButton"
            iconName: "settings"
            tooltip: "设置"
            hint: "设置：语言、翻译、提示词、声纹、热词、外观"
            panel: bar.panel
            onClicked: bar.panel.showSettings = true
        }
        IconButton {
            id: more

            // Made (and its file read) on its first opening.
            property var menu: null

            objectName: "moreButton"
            iconName: "more"
            tooltip: "更多"
            hint: "更多操作：截图、分段、热词、历史、诊断"
            panel: bar.panel
            onClicked: {
                if (!menu)
                    menu = Qt.createComponent("qrc:/qt/qml/Parlivo/PanelMenu.qml").createObject(more, {
                            "panel": bar.panel
                        });
                menu.opened ? menu.close() : menu.popup(more, more.width - menu.width, more.height + 2);
            }
        }
    }
}
