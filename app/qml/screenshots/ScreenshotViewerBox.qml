import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// The in-app screenshot viewer, filling the window over its black barrier: the image in a box of
// 90 % × 86 % (wheel or pinch to zoom 0.6–6, drag to pan), the counter, the close button, the
// side arrows and the hint. A tap outside the image and the buttons closes it; ← → step, Esc
// closes. Opened by showScreenshotViewer with its `viewer` state.
FocusScope {
    id: box

    property DialogDrag drag
    property DialogSession dialog
    property ScreenshotViewerState viewer
    // The viewer covers the whole window.
    readonly property real dialogInset: 0
    property real zoom: 1

    objectName: "screenshotViewer"
    implicitWidth: Window.width
    implicitHeight: Window.height
    focus: true

    Accessible.role: Accessible.Dialog
    Accessible.name: "截图查看"

    function close() {
        if (dialog)
            dialog.done();
    }

    Component.onCompleted: Qt.callLater(() => keys.forceActiveFocus())

    Connections {
        target: box.viewer
        function onIndexChanged() {
            box.zoom = 1;
            pan.x = 0;
            pan.y = 0;
        }
        function onCloseRequested() {
            box.close();
        }
    }

    Item {
        id: keys

        anchors.fill: parent
        focus: true
        Keys.onPressed: event => {
            if (box.viewer && box.viewer._onKey(event.key))
                event.accepted = true;
        }
    }

    // Blank area: a tap closes.
    MouseArea {
        objectName: "viewerBlank"
        anchors.fill: parent
        onClicked: box.close()
    }

    Item {
        id: imageBox

        objectName: "viewerImageBox"
        width: Math.round(box.width * 0.9)
        height: Math.round(box.height * 0.86)
        anchors.centerIn: parent
        clip: true

        // Taps on the image do nothing.
        MouseArea {
            anchors.fill: parent
        }

        Item {
            id: pan

            width: imageBox.width
            height: imageBox.height

            Image {
                id: shot

                objectName: "viewerImage"
                anchors.fill: parent
                source: box.viewer ? box.viewer.url : ""
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                cache: false
                smooth: true
                mipmap: true
                scale: box.zoom
                visible: status !== Image.Error

                Accessible.role: Accessible.Graphic
                Accessible.name: box.viewer ? box.viewer.counter.length > 0 ? "截图 " + box.viewer.counter : "截图" : "截图"
            }
        }

        Text {
            objectName: "viewerUnavailable"
            anchors.centerIn: parent
            visible: shot.status === Image.Error
            text: "图片不可用"
            color: "#DDFFFFFF"
            font.pixelSize: 15

            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        DragHandler {
            target: pan
        }
        WheelHandler {
            onWheel: event => box.zoom = box.viewer.clampZoom(box.zoom * Math.pow(1.0015, event.angleDelta.y))
        }
        PinchHandler {
            property real startZoom: 1

            target: null
            onActiveChanged: if (active)
                startZoom = box.zoom
            onActiveScaleChanged: box.zoom = box.viewer.clampZoom(startZoom * activeScale)
        }
    }

    Label {
        objectName: "viewerCounter"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 16
        text: box.viewer ? box.viewer.counter : ""
        color: "white"
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }

    ViewerRoundButton {
        objectName: "viewerClose"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        iconName: "close"
        name: "关闭"
        onClicked: box.close()
    }

    ViewerRoundButton {
        objectName: "viewerPrevious"
        visible: box.viewer ? box.viewer.several : false
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        iconName: "chevron_left"
        name: "上一张"
        onClicked: box.viewer._move(-1)
    }

    ViewerRoundButton {
        objectName: "viewerNext"
        visible: box.viewer ? box.viewer.several : false
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        iconName: "chevron"
        name: "下一张"
        onClicked: box.viewer._move(1)
    }

    Label {
        objectName: "viewerHint"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 14
        text: box.viewer ? box.viewer.hint : ""
        color: "#B3FFFFFF"
        font.pixelSize: 12
    }
}
