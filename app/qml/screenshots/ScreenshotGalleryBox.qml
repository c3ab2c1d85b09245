import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl
import QtQuick.Layouts
import Parlivo

// The gallery of a meeting's screenshots: a draggable dialog of the size showScreenshotGallery
// works out, its title row under the drag handle and a grid of two columns. A tap on a tile
// closes it with the tile's position.
Pane {
    id: box

    property DialogDrag drag
    property DialogSession dialog
    property var shots: []
    property int boxWidth: 400
    property int boxHeight: 300
    readonly property real dialogInset: 12

    objectName: "screenshotGallery"
    implicitWidth: boxWidth
    implicitHeight: boxHeight
    padding: 14
    topPadding: 4

    palette.window: Tokens.surface
    palette.windowText: Tokens.text
    palette.buttonText: Tokens.text

    Accessible.role: Accessible.Dialog
    Accessible.name: title.text

    background: Rectangle {
        color: Tokens.surface
        radius: 14
        border.color: Tokens.border
        border.width: 1
    }

    contentItem: ColumnLayout {
        spacing: 10

        DragTitle {
            drag: box.drag

            RowLayout {
                spacing: 6
                Layout.fillWidth: true

                IconImage {
                    source: "qrc:/qt/qml/Parlivo/assets/icons/photos.svg"
                    color: Tokens.accent
                    sourceSize.width: 18
                    sourceSize.height: 18
                }
                Label {
                    id: title

                    objectName: "galleryTitle"
                    text: "本次会议截图 · " + box.shots.length + " 张"
                    color: Tokens.text
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "galleryHint"
                    text: "点击放大，← → 切换"
                    color: Tokens.faint
                    font.pixelSize: 11
                    elide: Text.ElideRight
                    Layout.maximumWidth: Math.max(0, box.availableWidth - title.implicitWidth - 70)
                }
                HistoryIconButton {
                    objectName: "galleryClose"
                    iconName: "close"
                    name: "关闭"
                    onClicked: if (box.dialog)
                        box.dialog.done()
                }
            }
        }

        // The grid is 8 wider than the box's content so that two tiles and one gap of 8 fill it.
        Item {
            clip: true
            Layout.fillWidth: true
            Layout.fillHeight: true

            GridView {
                id: grid

                objectName: "galleryGrid"
                width: parent.width + 8
                height: parent.height
                cellWidth: width / 2
                cellHeight: (cellWidth - 8) / 1.6 + 8
                model: box.shots
                boundsBehavior: Flickable.StopAtBounds
                cacheBuffer: 0

                Accessible.role: Accessible.List
                Accessible.name: "截图"

                delegate: ScreenshotThumb {
                    required property var modelData
                    required property int index

                    width: grid.cellWidth - 8
                    height: grid.cellHeight - 8
                    url: modelData.url
                    label: modelData.label
                    position: index
                    onTapped: if (box.dialog)
                        box.dialog.done(index)
                }

                ScrollIndicator.vertical: ScrollIndicator {}
            }
        }
    }
}
