import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// One stored line of the session view: its session time in a 42-wide column, then the speaker,
// the content (a screenshot or the stored text as stored) and the translation. The content and
// the translation can be selected and copied.
Item {
    id: tile

    required property string clock
    required property string speaker
    required property string content
    required property string translation
    required property bool isShot
    required property string shotPath
    required property url shotUrl
    required property string shotText

    signal screenshotTapped(string path)

    objectName: "historyLineTile"
    implicitHeight: row.implicitHeight

    Accessible.role: Accessible.ListItem
    Accessible.name: tile.clock + " " + tile.speaker + " " + (tile.isShot ? tile.shotText : tile.content)
                     + (tile.translation.length > 0 ? " " + tile.translation : "")

    RowLayout {
        id: row

        width: tile.width
        spacing: 6

        Text {
            text: tile.clock
            color: Tokens.faint
            font.pixelSize: 11
            topPadding: 1
            Layout.preferredWidth: 42
            Layout.minimumWidth: 42
            Layout.alignment: Qt.AlignTop
        }
        ColumnLayout {
            spacing: 3
            Layout.fillWidth: true

            Text {
                text: tile.speaker
                color: Tokens.muted
                font.pixelSize: 12
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                Layout.fillWidth: true
            }

            // A screenshot: the image cropped to fill, or a box when it cannot be loaded.
            Item {
                visible: tile.isShot
                implicitHeight: shot.status === Image.Error ? 44 : 120
                Layout.fillWidth: true
                Layout.topMargin: 2
                Layout.bottomMargin: 2

                Image {
                    id: shot

                    anchors.fill: parent
                    visible: status !== Image.Error
                    source: tile.isShot ? tile.shotUrl : ""
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    sourceSize.width: Math.max(1, width)
                }
                // Rounded corners without a shader: a frame in the card's colour whose inner
                // edge has a radius of 8 covers the image's corners.
                Rectangle {
                    visible: shot.visible
                    anchors.fill: parent
                    anchors.margins: -4
                    radius: 12
                    color: "transparent"
                    border.width: 4
                    border.color: Tokens.surface
                }
                Rectangle {
                    anchors.fill: parent
                    visible: shot.status === Image.Error
                    radius: 8
                    color: Tokens.codeBackground
                    border.width: 1
                    border.color: Tokens.hairline

                    Text {
                        anchors.centerIn: parent
                        text: "图片不可用"
                        color: Tokens.faint
                        font.pixelSize: 12
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: tile.screenshotTapped(tile.shotPath)
                }
            }
            Text {
                visible: tile.isShot && tile.shotText.length > 0
                text: tile.shotText
                color: Tokens.text
                font.pixelSize: 13
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                Layout.fillWidth: true
            }

            TextEdit {
                objectName: "historyLineContent"
                visible: !tile.isShot && tile.content.length > 0
                text: tile.content
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: Tokens.text
                selectionColor: Tokens.accent
                font.pixelSize: 13
                Layout.fillWidth: true
            }
            TextEdit {
                visible: tile.translation.length > 0
                text: tile.translation
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: Tokens.translation
                selectionColor: Tokens.accent
                font.pixelSize: 12
                Layout.fillWidth: true
            }
        }
    }
}
