import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// The sticky speaker header: a pill naming the speaker of the turn at the top edge of the list
// (dimmed while that turn is live). It takes no input.
Rectangle {
    id: sticky

    required property SubtitleFeedState feed

    objectName: "stickyHeader"
    visible: feed.stickyShown
    enabled: false
    implicitHeight: 28
    implicitWidth: row.implicitWidth + 16
    radius: 14
    color: Tokens.surface
    border.width: 1
    border.color: Tokens.border

    Row {
        id: row

        anchors.centerIn: parent
        spacing: 6

        TurnAvatar {
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            text: sticky.feed.stickyAvatar
            tone: sticky.feed.stickyColor
            live: sticky.feed.stickyLive
            opacity: sticky.feed.stickyLive ? 0.6 : 1
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, sticky.parent ? sticky.parent.width * 0.5 : 160)
            text: sticky.feed.stickyLabel
            color: sticky.feed.stickyColor
            opacity: sticky.feed.stickyLive ? 0.6 : 1
            font.pixelSize: 13
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
