import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Parlivo

// One item of the caption feed: a segment divider, or the tile of a speaker turn with its
// header (avatar, name, time, direction, actions) and its body (the lines with their
// translations, a screenshot or an AI answer). A long turn is shown in a 230 px window that
// fades out over its last 72 px until it is expanded.
Item {
    id: tile

    required property int index
    required property string turnId
    required property string kind
    required property string speakerLabel
    required property color speakerColor
    required property string speakerAvatar
    required property bool speakerIsSelf
    required property bool live
    required property bool hasPartial
    required property bool clipped
    required property bool showToggle
    required property bool expanded
    required property string timeText
    required property var bodySource
    required property string accessibleName
    required property string screenshotUrl
    required property string screenshotText
    required property string answerText
    required property bool pending
    required property string translation
    required property string dividerText
    required property int entryCount

    property SubtitleFeedState feed
    property Item feedView
    property bool railShown
    property string directionLabel

    readonly property bool isDivider: kind === "divider"

    objectName: "turn_" + turnId
    implicitHeight: isDivider ? divider.implicitHeight : card.height

    Accessible.role: Accessible.ListItem
    Accessible.name: isDivider ? "分段：" + dividerText : accessibleName

    SegmentDivider {
        id: divider

        visible: tile.isDivider
        width: tile.width - (tile.railShown ? 30 : 0)
        text: tile.dividerText
    }

    Rectangle {
        id: card

        visible: !tile.isDivider
        x: 10
        width: tile.width - 20 - (tile.railShown ? 30 : 0)
        height: visible ? column.implicitHeight + 20 : 0
        radius: 12
        color: Tokens.card
        border.width: 1
        border.color: Tokens.hairline

        Column {
            id: column

            x: 12
            y: 9
            width: card.width - 24
            spacing: 5

            RowLayout {
                id: header

                width: parent.width
                spacing: 6

                AbstractButton {
                    id: who

                    objectName: "turnSpeaker"
                    Layout.maximumWidth: header.width * 0.55
                    Layout.preferredWidth: whoRow.implicitWidth
                    implicitHeight: 24
                    text: tile.speakerLabel
                    hoverEnabled: true
                    focusPolicy: Qt.NoFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: tile.feed.openEditor(tile.index)
                    background: null
                    contentItem: Row {
                        id: whoRow

                        spacing: 6
                        clip: true

                        TurnAvatar {
                            anchors.verticalCenter: parent.verticalCenter
                            text: tile.speakerAvatar
                            tone: tile.speakerColor
                            live: tile.live
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, who.Layout.maximumWidth - 28 - (pencil.visible ? 18 : 0))
                            text: tile.speakerLabel
                            color: tile.speakerColor
                            opacity: tile.live ? 0.55 : 1
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            lineHeight: 1.2
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        PanelIcon {
                            id: pencil

                            anchors.verticalCenter: parent.verticalCenter
                            visible: !tile.speakerIsSelf
                            width: 12
                            height: 12
                            name: "pencil"
                            color: Tokens.faint
                        }
                    }
                }
                Label {
                    objectName: "turnTime"
                    text: tile.timeText
                    color: Tokens.faint
                    font.pixelSize: 11
                    font.family: "DejaVu Sans Mono"
                }
                Label {
                    Layout.fillWidth: true
                    visible: tile.directionLabel.length > 0
                    text: tile.directionLabel
                    color: Tokens.faint
                    font.pixelSize: 11
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Item {
                    Layout.fillWidth: true
                    visible: tile.directionLabel.length === 0
                }
                IconButton {
                    objectName: "turnToggle"
                    visible: tile.showToggle
                    implicitWidth: 24
                    implicitHeight: 24
                    iconSize: 15
                    iconName: tile.expanded ? "chevronUp" : "chevronDown"
                    iconColor: Tokens.faint
                    tooltip: tile.expanded ? "收起" : "展开全文"
                    onClicked: tile.feed.toggleTurn(tile.turnId)
                }
                IconButton {
                    objectName: "turnCopy"
                    implicitWidth: 24
                    implicitHeight: 24
                    iconSize: 14
                    iconName: "copy"
                    iconColor: Tokens.faint
                    tooltip: "复制这条"
                    onClicked: tile.feed.copyTurn(tile.index)
                }
                IconButton {
                    objectName: "turnDelete"
                    visible: !tile.live
                    implicitWidth: 24
                    implicitHeight: 24
                    iconSize: 14
                    iconName: "close"
                    iconColor: Tokens.faint
                    Accessible.name: "删除这条"
                    onClicked: tile.feedView.confirmDelete(tile, tile.turnId, tile.index)
                }
            }

            // The body, in a 230 px window while clipped.
            Item {
                id: window

                width: parent.width
                height: tile.clipped ? 230 : body.height
                clip: tile.clipped
                layer.enabled: tile.clipped && GraphicsInfo.api !== GraphicsInfo.Software
                layer.effect: OpacityMask {
                    maskSource: fadeMask
                }

                Loader {
                    id: body

                    width: parent.width
                    sourceComponent: tile.kind === "screenshot" ? shotBody : (tile.kind === "answer" ? answerBody : textBody)
                }
                // Without shader effects, the fade is drawn over the text.
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 72
                    visible: tile.clipped && GraphicsInfo.api === GraphicsInfo.Software
                    enabled: false
                    gradient: Gradient {
                        GradientStop {
                            position: 0
                            color: "transparent"
                        }
                        GradientStop {
                            position: 1
                            color: Qt.tint(tile.feed && tile.feed.panel ? tile.feed.panel.glassColor : Tokens.surface, Tokens.card)
                        }
                    }
                }
            }
        }
    }

    // Opaque down to the last 72 px of the window, then fading out.
    Rectangle {
        id: fadeMask

        visible: false
        width: window.width
        height: window.height
        gradient: Gradient {
            GradientStop {
                position: 0
                color: "black"
            }
            GradientStop {
                position: Math.max(0, (fadeMask.height - 72) / Math.max(1, fadeMask.height))
                color: "black"
            }
            GradientStop {
                position: 1
                color: "transparent"
            }
        }
    }

    Component {
        id: textBody

        // The loader sizes itself by this item, never by the edit's natural width: asking for it
        // would have the edit lay out its whole document again on every change.
        Item {
            implicitHeight: edit.height

            TextEdit {
                id: edit

                objectName: "turnBody"
                width: parent.width
                readOnly: true
                selectByMouse: true
                // No text of its own: TurnBodyText writes the document (with a rich text format
                // the edit would replace it by its empty text once it is complete).
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.pixelSize: 15
                color: Tokens.text
                selectionColor: Qt.rgba(Tokens.accent.r, Tokens.accent.g, Tokens.accent.b, 0.3)
                selectedTextColor: Tokens.text
                onLinkActivated: link => {
                    if (link.startsWith("edit:"))
                        tile.feed.openEditorFor(tile.index, parseInt(link.substring(5)));
                }

                HoverHandler {
                    cursorShape: edit.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
                }
                ToolTip.visible: edit.hoveredLink.startsWith("edit:")
                ToolTip.text: "编辑这句"
                ToolTip.delay: 400

                // Written block by block from the turn; only what changed is written again.
                TurnBodyText {
                    id: bodyText

                    edit: edit
                    source: tile.bodySource
                    clipped: tile.clipped
                }

                TurnCaret {
                    readonly property int textPosition: bodyText.caretPosition
                    readonly property rect at: textPosition >= 0 && textPosition <= edit.length && edit.width > 0 && edit.contentHeight > 0 ? edit.positionToRectangle(textPosition) : Qt.rect(0, 0, 0, 0)
                    visible: textPosition >= 0
                    x: at.x + 2
                    y: at.y + at.height * 0.18
                    height: at.height * 0.64
                    color: tile.speakerColor
                }
            }
        }
    }

    Component {
        id: shotBody

        Column {
            spacing: 6

            Item {
                width: parent.width
                height: 150

                Image {
                    id: image

                    objectName: "turnScreenshot"
                    anchors.fill: parent
                    source: tile.screenshotUrl
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    clip: true
                    sourceSize.width: Math.max(1, width * 2)
                    visible: status === Image.Ready
                }
                Rectangle {
                    anchors.fill: parent
                    visible: image.status === Image.Error || image.status === Image.Null
                    radius: 8
                    color: Tokens.hairline
                    border.width: 1
                    border.color: Tokens.border

                    Label {
                        anchors.centerIn: parent
                        text: "图片不可用"
                        color: Tokens.faint
                        font.pixelSize: 12
                    }
                }
                HoverHandler {
                    id: shotHover

                    cursorShape: Qt.PointingHandCursor
                }
                TapHandler {
                    onTapped: tile.feed.openScreenshot(tile.index)
                }
                ToolTip.visible: shotHover.hovered
                ToolTip.text: "点击放大"
                ToolTip.delay: 500
            }
            Label {
                width: parent.width
                visible: tile.screenshotText.length > 0
                text: tile.screenshotText
                color: Tokens.faint
                font.pixelSize: 12
                wrapMode: Text.Wrap
                maximumLineCount: 4
                elide: Text.ElideRight
            }
            Label {
                width: parent.width
                visible: tile.translation.length > 0
                text: tile.translation
                color: Tokens.translation
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
        }
    }

    Component {
        id: answerBody

        Column {
            spacing: 6

            Row {
                visible: tile.pending
                spacing: 8

                PanelIcon {
                    objectName: "thinkingRing"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    name: "spinner"
                    color: Tokens.muted

                    RotationAnimation on rotation {
                        running: tile.pending
                        loops: Animation.Infinite
                        from: 0
                        to: 360
                        duration: 900
                    }
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "AI 正在思考…"
                    color: Tokens.muted
                    font.pixelSize: 13
                }
            }
            TextEdit {
                objectName: "turnAnswer"
                width: parent.width
                visible: !tile.pending
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.MarkdownText
                text: tile.answerText
                wrapMode: TextEdit.Wrap
                font.pixelSize: 15
                color: Tokens.text
                selectionColor: Qt.rgba(Tokens.accent.r, Tokens.accent.g, Tokens.accent.b, 0.3)
            }
            Label {
                width: parent.width
                visible: tile.translation.length > 0
                text: tile.translation
                color: Tokens.translation
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
        }
    }
}
