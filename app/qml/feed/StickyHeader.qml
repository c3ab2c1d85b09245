import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// The sticky speaker header: a pill naming the speaker of the turn at the top edge of the list
// (dimmed while that turn is live), at most `maxWidth` wide. It takes no input.
Rectangle {
    id: sticky

    required property SubtitleFeedState feed
    property real maxWidth: 240

    objectName: "stickyHeader"
    visible: feed.stickyShown
    enabled: false
    implicitHeight: 24
    implicitWidth: Math.min(18 + 6 + name.implicitWidth, Math.max(0, maxWidth - 16)) + 16
    radius: 12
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
            id: name

            objectName: "stickyHeaderText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, Math.min(implicitWidth, sticky.width - 16 - 18 - 6))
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
