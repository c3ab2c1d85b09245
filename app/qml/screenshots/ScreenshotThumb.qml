import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl
import Parlivo

// One tile of the screenshot gallery: the image cropped to cover the tile (decoded 520 wide), a
// broken-image icon when it cannot be read, and the label on a dark band along the bottom.
Item {
    id: tile

    property url url
    property string label
    property int position
    signal tapped

    Accessible.role: Accessible.Button
    Accessible.name: label.length > 0 ? "截图 " + (position + 1) + " · " + label : "截图 " + (position + 1)
    Accessible.onPressAction: tile.tapped()

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Tokens.codeBackground
    }

    Image {
        id: image

        objectName: "thumbImage"
        anchors.fill: parent
        source: tile.url
        fillMode: Image.PreserveAspectCrop
        sourceSize.width: 520
        asynchronous: true
        visible: status !== Image.Error
    }

    IconImage {
        objectName: "thumbBroken"
        anchors.centerIn: parent
        visible: image.status === Image.Error
        source: "qrc:/qt/qml/Parlivo/assets/icons/broken_image.svg"
        color: Tokens.faint
        sourceSize.width: 28
        sourceSize.height: 28
    }

    Rectangle {
        objectName: "thumbBand"
        visible: tile.label.length > 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 26
        gradient: Gradient {
            GradientStop {
                position: 0
                color: "#00000000"
            }
            GradientStop {
                position: 1
                color: "#9E000000"
            }
        }

        Label {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 6
            anchors.bottomMargin: 4
            text: tile.label
            color: "white"
            font.pixelSize: 11
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    // Rounded corners without a shader: a frame in the dialog's colour covers the corners, and
    // a thin border draws the card's edge.
    Rectangle {
        anchors.fill: parent
        anchors.margins: -4
        radius: 14
        color: "transparent"
        border.width: 4
        border.color: Tokens.surface
    }
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "transparent"
        border.width: 1
        border.color: Tokens.border
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.tapped()
    }
}
