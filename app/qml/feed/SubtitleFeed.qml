import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// The caption feed: a strip with the sticky speaker header on the left and the "只看 AI" chip on
// the right, above the speaker turns in a lazily built list, with the jump rail and the
// jump-to-bottom button over the list. Nothing of the strip covers a tile. Made while the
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

    // Above the list: the sticky header names the turn that reaches above the list's top edge.
    Item {
        id: strip

        objectName: "feedStrip"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 28
    }

    ListView {
        id: list

        objectName: "feedList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: strip.bottom
        anchors.bottom: parent.bottom
        model: feedState.turns
        // No current item: the view would follow it with a highlight it never shows, whose
        // animations draw frames each time the live tile grows.
        currentIndex: -1
        highlightFollowsCurrentItem: false
        cacheBuffer: Math.max(0, Math.round(height * 2.5))
        topMargin: 4
        bottomMargin: 10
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
        id: chip

        anchors.verticalCenter: strip.verticalCenter
        anchors.right: strip.right
        anchors.rightMargin: 12
        visible: feedState.hasAi
        on: feedState.aiOnly
        onClicked: feedState.toggleAiOnly()
    }

    StickyHeader {
        feed: feedState
        anchors.verticalCenter: strip.verticalCenter
        anchors.left: strip.left
        anchors.leftMargin: 12
        // Up to the chip, or to the strip's end when there is none.
        maxWidth: (chip.visible ? chip.x - 8 : strip.width - 12) - 12
    }

    // Centred in the list above the jump button's corner, so that the two never meet.
    Item {
        id: railArea

        anchors.left: list.left
        anchors.right: list.right
        anchors.top: list.top
        anchors.bottom: list.bottom
        anchors.bottomMargin: jump.height + jump.anchors.bottomMargin + 4
    }
    JumpRail {
        id: rail

        feed: feedState
        anchors.right: railArea.right
        anchors.rightMargin: 4
        anchors.verticalCenter: railArea.verticalCenter
        maxHeight: Math.min(root.height * 0.7, railArea.height)
    }

    AbstractButton {
        id: jump

        objectName: "jumpToBottom"
        anchors.right: list.right
        anchors.bottom: list.bottom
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
