import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// The caption feed: the speaker turns in a lazily built list, with the "只看 AI" chip, the
// sticky speaker header, the jump rail and the jump-to-bottom button over it. Made while the
// transcript has content; each showing starts afresh (filter off, pinned to the end).
Item {
    id: root

    required property SubtitlePanelState panel
    readonly property alias feed: feedState
    readonly property alias list: list
    readonly property bool railShown: rail.visible

    objectName: "subtitleFeed"

    SubtitleFeedState {
        id: feedState

        objectName: "feedState"
        panel: root.panel
        view: list
    }

    Component {
        id: deleteBox

        DeleteTurnBox {}
    }

    function confirmDelete(item, turnId, row) {
        DialogService.showDraggableDialog(item, deleteBox, {
                "message": feedState.deleteMessage(row)
            }, function (result) {
                if (result === true)
                    feedState.deleteTurn(turnId);
            });
    }

    ListView {
        id: list

        objectName: "feedList"
        anchors.fill: parent
        model: feedState.turns
        cacheBuffer: Math.max(0, Math.round(height * 2.5))
        topMargin: feedState.hasAi ? 34 : 12
        bottomMargin: 48
        spacing: 8
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: false

        Accessible.role: Accessible.List
        Accessible.name: "字幕"

        delegate: TurnTile {
            width: ListView.view.width
            feed: feedState
            feedView: root
            railShown: root.railShown
            directionLabel: feedState.directionLabel
        }

        ScrollBar.vertical: ScrollBar {
            width: 6
            policy: ScrollBar.AsNeeded
        }
    }

    Label {
        objectName: "noAiText"
        anchors.centerIn: parent
        visible: feedState.aiOnly && list.count === 0
        text: "暂无 AI 内容"
        color: Tokens.faint
        font.pixelSize: 13
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    AiFilterChip {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 4
        anchors.rightMargin: 12
        visible: feedState.hasAi
        on: feedState.aiOnly
        onClicked: feedState.toggleAiOnly()
    }

    StickyHeader {
        feed: feedState
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.topMargin: 4
        anchors.leftMargin: 12
    }

    JumpRail {
        id: rail

        feed: feedState
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        maxHeight: root.height * 0.7
    }

    AbstractButton {
        id: jump

        objectName: "jumpToBottom"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 14
        anchors.bottomMargin: 8
        width: 34
        height: 34
        visible: feedState.showJumpButton
        text: "回到底部"
        hoverEnabled: true
        focusPolicy: Qt.NoFocus
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: clicked()
        onClicked: feedState.jumpToBottom()
        ToolTip.visible: hovered
        ToolTip.text: text
        ToolTip.delay: 500
        background: Rectangle {
            radius: 17
            color: Tokens.accent
            opacity: jump.down ? 0.8 : 1
        }
        contentItem: Item {
            PanelIcon {
                anchors.centerIn: parent
                width: 18
                height: 18
                name: "arrowDown"
                color: "white"
            }
        }
    }
}
