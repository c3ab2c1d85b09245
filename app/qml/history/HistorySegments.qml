import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// The segments of the open session: the heading, then one tile per segment with its time span,
// its summary button (a spinner while the summary is made) and its summary as Markdown. At most
// 260 high; it scrolls inside.
ColumnLayout {
    id: block

    required property HistoryPanelState history

    objectName: "historySegments"
    spacing: 6

    Text {
        text: "分段（" + block.history.segments.length + "）"
        color: Tokens.muted
        font.pixelSize: 12
        font.weight: Font.DemiBold
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ListView {
        id: list

        clip: true
        spacing: 6
        interactive: contentHeight > height
        implicitHeight: Math.min(260, contentHeight)
        Layout.fillWidth: true
        Layout.preferredHeight: implicitHeight
        model: block.history.segments
        boundsBehavior: Flickable.StopAtBounds
        Accessible.role: Accessible.List
        Accessible.name: "分段"

        delegate: Rectangle {
            id: tile

            required property var modelData

            width: ListView.view.width
            implicitHeight: body.implicitHeight + 16
            radius: 10
            color: Tokens.card
            border.width: 1
            border.color: Tokens.hairline
            Accessible.role: Accessible.ListItem
            Accessible.name: modelData.heading

            ColumnLayout {
                id: body

                x: 8
                y: 8
                width: tile.width - 16
                spacing: 4

                RowLayout {
                    spacing: 6
                    Layout.fillWidth: true

                    Text {
                        text: tile.modelData.heading
                        color: Tokens.accent
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Text {
                        text: tile.modelData.span
                        color: Tokens.faint
                        font.pixelSize: 11
                    }
                    BusyIndicator {
                        visible: tile.modelData.summarizing
                        running: visible
                        implicitWidth: 22
                        implicitHeight: 22
                    }
                    HistoryTextButton {
                        visible: !tile.modelData.summarizing
                        small: true
                        text: tile.modelData.button
                        onClicked: block.history.summarizeSegment(tile.modelData.id)
                    }
                }
                MarkdownView {
                    visible: tile.modelData.summary.length > 0
                    text: tile.modelData.summary
                    fontSize: 11.5
                    color: Tokens.muted
                    selectable: false
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                }
            }
        }
    }
}
