import QtQuick
import QtQuick.Controls.impl
import QtQuick.Layouts
import Parlivo

// List mode's body: the stored sessions (a tap opens one; rename and delete on each tile) or the
// search hits (a tap opens the hit's session). Which of the two shows is the panel's choice.
Item {
    id: lists

    required property HistoryPanelState history
    required property bool showSessions
    required property bool showHits

    ListView {
        id: sessionList

        objectName: "historySessionList"
        anchors.fill: parent
        visible: lists.showSessions
        clip: true
        spacing: 8
        model: visible ? lists.history.sessions : []
        boundsBehavior: Flickable.StopAtBounds
        Accessible.role: Accessible.List
        Accessible.name: "会议记录列表"

        delegate: Rectangle {
            id: sessionTile

            required property var modelData
            required property int index

            objectName: "historySessionTile"
            width: ListView.view.width
            implicitHeight: 56
            radius: 10
            color: tileArea.containsMouse ? Tokens.hairline : Tokens.card
            border.width: 1
            border.color: Tokens.hairline
            Accessible.role: Accessible.ListItem
            Accessible.name: modelData.title
            Accessible.description: modelData.subtitle
            Accessible.onPressAction: lists.history.openListed(index)

            MouseArea {
                id: tileArea

                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: lists.history.openListed(sessionTile.index)
            }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 6
                spacing: 2

                ColumnLayout {
                    spacing: 3
                    Layout.fillWidth: true

                    Text {
                        text: sessionTile.modelData.title
                        color: Tokens.text
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Text {
                        text: sessionTile.modelData.subtitle
                        color: Tokens.faint
                        font.pixelSize: 11
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
                HistoryIconButton {
                    name: "重命名"
                    iconName: "edit"
                    onClicked: lists.history.renameListed(sessionTile.index)
                }
                HistoryIconButton {
                    name: "删除"
                    iconName: "delete"
                    tint: Tokens.danger
                    onClicked: lists.history.deleteListed(sessionTile.index)
                }
                IconImage {
                    source: "qrc:/qt/qml/Parlivo/assets/icons/chevron.svg"
                    color: Tokens.faint
                    sourceSize.width: 16
                    sourceSize.height: 16
                }
            }
        }
    }

    ListView {
        id: hitList

        objectName: "historyHitList"
        anchors.fill: parent
        visible: lists.showHits
        clip: true
        spacing: 8
        model: visible ? lists.history.hits : []
        boundsBehavior: Flickable.StopAtBounds
        Accessible.role: Accessible.List
        Accessible.name: "搜索结果"

        delegate: Rectangle {
            id: hitTile

            required property var modelData
            required property int index

            objectName: "historyHitTile"
            width: ListView.view.width
            implicitHeight: hitBody.implicitHeight + 18
            radius: 10
            color: hitArea.containsMouse ? Tokens.hairline : Tokens.card
            border.width: 1
            border.color: Tokens.hairline
            Accessible.role: Accessible.ListItem
            Accessible.name: modelData.title + " " + modelData.clock + " " + modelData.text
            Accessible.onPressAction: lists.history.openHit(index)

            MouseArea {
                id: hitArea

                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: lists.history.openHit(hitTile.index)
            }
            ColumnLayout {
                id: hitBody

                x: 12
                y: 9
                width: hitTile.width - 24
                spacing: 3

                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        text: hitTile.modelData.title
                        color: Tokens.text
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Text {
                        text: hitTile.modelData.clock
                        color: Tokens.faint
                        font.pixelSize: 11
                    }
                }
                Text {
                    text: hitTile.modelData.text
                    color: Tokens.muted
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
        }
    }
}
