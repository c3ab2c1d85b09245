import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl
import Parlivo

// The mini mode: an 84 × 84 orb that breathes, with three dots on their orbits, the ring, the
// level bars and a start/stop button at its lower right. A tap returns to the panel (`tapped`),
// the button starts or stops the session (`toggled`), a drag moves the window (`dragStarted`).
Item {
    id: orb

    property bool active: false
    property bool error: false
    property bool streaming: false

    signal tapped
    signal toggled
    signal dragStarted

    objectName: "miniOrb"
    width: 84
    height: 84
    implicitWidth: 84
    implicitHeight: 84

    Accessible.role: Accessible.Button
    Accessible.name: "返回 Parlivo"
    Accessible.onPressAction: orb.tapped()

    OrbLook {
        id: look

        active: orb.active
        error: orb.error
        // A new period takes effect at once; the orbit runs on untouched.
        onActiveChanged: {
            breath.restart();
            bounce.restart();
        }
    }

    SequentialAnimation {
        id: breath

        running: orb.visible
        loops: Animation.Infinite

        NumberAnimation {
            target: look
            property: "breath"
            to: 1
            duration: look.breathMs
        }
        NumberAnimation {
            target: look
            property: "breath"
            to: 0
            duration: look.breathMs
        }
    }

    OrbGlow {
        objectName: "orbGlow"
        anchors.fill: parent
        color: look.color
        strength: look.glowOpacity
        blur: look.glowBlur
        scale: look.scale
    }

    OrbitPainter {
        id: orbit

        objectName: "orbOrbit"
        anchors.fill: parent
        color: look.color
        intensity: look.intensity

        NumberAnimation on t {
            from: 0
            to: 1
            duration: look.orbitMs
            loops: Animation.Infinite
            running: orb.visible
        }
    }

    Image {
        objectName: "orbRing"
        anchors.centerIn: parent
        width: 76
        height: 76
        source: "qrc:/qt/qml/Parlivo/assets/logo_ring.svg"
        sourceSize.width: 152
        sourceSize.height: 152
        smooth: true
        mipmap: true
        opacity: look.ringOpacity
        scale: look.scale
    }

    BouncyBars {
        id: bars

        objectName: "orbBars"
        anchors.centerIn: parent
        anchors.horizontalCenterOffset: 22
        width: implicitWidth
        height: implicitHeight
        color: look.barColor

        NumberAnimation on v {
            id: bounce

            from: 0
            to: 1
            duration: look.barsMs
            loops: Animation.Infinite
            running: orb.visible
        }
    }

    // Tap anywhere else: back to the panel; a drag moves the window.
    MouseArea {
        id: area

        property point pressedAt

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onPressed: mouse => pressedAt = Qt.point(mouse.x, mouse.y)
        onPositionChanged: mouse => {
            if (pressed && (Math.abs(mouse.x - pressedAt.x) > 3 || Math.abs(mouse.y - pressedAt.y) > 3))
                orb.dragStarted();
        }
        onClicked: orb.tapped()

        ToolTip.visible: containsMouse && !toggle.hovered
        ToolTip.text: "返回 Parlivo"
        ToolTip.delay: 600
    }

    AbstractButton {
        id: toggle

        objectName: "orbToggle"
        width: 24
        height: 24
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 1
        hoverEnabled: true
        focusPolicy: Qt.NoFocus
        onClicked: orb.toggled()

        ToolTip.visible: hovered
        ToolTip.text: orb.streaming ? "停止" : "开始"
        ToolTip.delay: 400

        Accessible.role: Accessible.Button
        Accessible.name: orb.streaming ? "停止" : "开始"
        Accessible.onPressAction: clicked()

        background: Item {
            Rectangle {
                anchors.fill: parent
                anchors.topMargin: 1
                radius: width / 2
                color: "#33000000"
            }
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: Tokens.surface
                border.width: 1
                border.color: Tokens.border
            }
        }
        contentItem: Item {
            IconImage {
                anchors.centerIn: parent
                source: orb.streaming ? "qrc:/qt/qml/Parlivo/assets/icons/stop.svg"
                                      : "qrc:/qt/qml/Parlivo/assets/icons/play.svg"
                color: orb.streaming ? Tokens.danger : Tokens.accent
                sourceSize.width: 12
                sourceSize.height: 12
            }
        }
    }
}
