import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// The body without content: an icon in a tinted rounded square, the title, the text and the
// actions of the phase, centred; it scrolls when the window is too low.
Flickable {
    id: root

    required property SubtitlePanelState panel
    readonly property var empty: panel.emptyState

    objectName: "emptyState"
    contentWidth: width
    contentHeight: Math.max(height, column.implicitHeight + 32)
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    ColumnLayout {
        id: column

        width: Math.min(root.width - 48, 320)
        x: (root.width - width) / 2
        y: Math.max(16, (root.contentHeight - implicitHeight) / 2 - 12)
        spacing: 10

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 56
            Layout.preferredHeight: 56
            Layout.bottomMargin: 4
            radius: 16
            color: Qt.rgba(Tokens.accent.r, Tokens.accent.g, Tokens.accent.b, 0.12)
            border.width: 1
            border.color: Qt.rgba(Tokens.accent.r, Tokens.accent.g, Tokens.accent.b, 0.22)

            PanelIcon {
                anchors.centerIn: parent
                width: 28
                height: 28
                name: root.empty.icon || ""
                color: Tokens.accent
            }
        }
        Label {
            objectName: "emptyTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.empty.title || ""
            color: Tokens.text
            font.pixelSize: 16
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Label {
            objectName: "emptyText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.empty.text || ""
            color: Tokens.faint
            font.pixelSize: 13
            lineHeight: 1.4
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Row {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            spacing: 8
            visible: (root.empty.actions || []).length > 0

            Repeater {
                model: root.empty.actions || []

                AbstractButton {
                    id: action

                    required property var modelData
                    text: modelData.label
                    implicitHeight: 34
                    implicitWidth: actionLabel.implicitWidth + 28
                    hoverEnabled: true
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: root.panel.emptyAction(modelData.action)
                    background: Rectangle {
                        radius: 10
                        color: action.modelData.primary ? Tokens.accent : Tokens.surface
                        border.width: action.modelData.primary ? 0 : 1
                        border.color: Tokens.border
                        opacity: action.down ? 0.8 : 1
                    }
                    contentItem: Label {
                        id: actionLabel

                        text: action.text
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        color: action.modelData.primary ? "white" : Tokens.text
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                    }
                }
            }
        }
    }
}
