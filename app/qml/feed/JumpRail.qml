import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// The speaker jump rail: one dot per speaker at the right edge of the feed; a tap shows that
// speaker's latest turn, the next tap the one before, wrapping around.
Rectangle {
    id: rail

    required property SubtitleFeedState feed
    property real maxHeight: 200
    // The dots that fit whole into maxHeight (20 each, 6 apart, 6 above and below); a rail with
    // room for none is left out.
    readonly property int fittingDots: Math.floor((maxHeight - 12 + column.spacing) / (20 + column.spacing))

    objectName: "jumpRail"
    visible: feed.railSpeakers.length >= 2 && fittingDots >= 1
    implicitWidth: 30
    implicitHeight: Math.min(column.implicitHeight, fittingDots * (20 + column.spacing) - column.spacing) + 12
    radius: 15
    color: Qt.rgba(Tokens.surface.r, Tokens.surface.g, Tokens.surface.b, 0.55)
    border.width: 1
    border.color: Tokens.hairline

    Flickable {
        anchors.fill: parent
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column

            width: parent.width
            spacing: 6

            Repeater {
                model: rail.feed.railSpeakers

                AbstractButton {
                    id: dot

                    required property var modelData
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 20
                    height: 20
                    text: modelData.label
                    hoverEnabled: true
                    focusPolicy: Qt.NoFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.tooltip
                    Accessible.onPressAction: clicked()
                    onClicked: rail.feed.jumpToSpeaker(modelData.label)
                    ToolTip.visible: hovered
                    ToolTip.text: modelData.tooltip
                    ToolTip.delay: 400

                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }
                    background: Rectangle {
                        radius: 10
                        color: dot.modelData.highlighted ? dot.modelData.color : Qt.rgba(dot.modelData.color.r, dot.modelData.color.g, dot.modelData.color.b, 0.8)
                        border.width: dot.modelData.highlighted ? 2 : 1
                        border.color: dot.modelData.highlighted ? "white" : Qt.rgba(dot.modelData.color.r, dot.modelData.color.g, dot.modelData.color.b, 0.9)
                    }
                    contentItem: Text {
                        text: dot.modelData.avatar
                        color: "#1A1D24"
                        font.pixelSize: text.length > 1 ? 7 : 9
                        font.weight: Font.Bold
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
    }
}
