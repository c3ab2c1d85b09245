import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// The start/stop button: a play icon and "开始" on the accent colour, or while a session runs a
// stop icon and "停止" on the danger colour. Always enabled; the change animates over 180 ms.
AbstractButton {
    id: control

    property string iconName: "play"
    property bool danger
    property bool compact
    property string hint
    property SubtitlePanelState panel
    readonly property color fill: danger ? Tokens.danger : Tokens.accent

    objectName: "primaryButton"
    implicitHeight: 32
    // From the label's own width, which is known at once (a row lays out later).
    implicitWidth: compact ? 38 : label.implicitWidth + 14 + 6 + 26
    hoverEnabled: true
    focusPolicy: Qt.NoFocus

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: clicked()

    onHoveredChanged: {
        if (!panel)
            return;
        if (hovered)
            panel.setHover(hint);
        else
            panel.clearHover(hint);
    }

    background: Rectangle {
        radius: 9
        color: control.fill
        opacity: control.down ? 0.8 : (control.hovered ? 0.92 : 1)
        Behavior on color {
            ColorAnimation {
                duration: 180
            }
        }
    }

    contentItem: Item {
        Row {
            id: content

            anchors.centerIn: parent
            spacing: 6

            PanelIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                name: control.iconName
                color: "white"
            }
            Label {
                id: label

                anchors.verticalCenter: parent.verticalCenter
                visible: !control.compact
                text: control.text
                color: "white"
                font.pixelSize: 13
                font.weight: Font.Bold
            }
        }
    }
}
