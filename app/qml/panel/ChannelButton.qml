import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// One segment of the channel selector. Selected: its colour at 16 % behind, the icon in its
// colour and the label bold in the text colour; otherwise a faint icon and a muted label. In
// the compact layout only the icon shows.
AbstractButton {
    id: control

    property string iconName
    property color tone
    property bool selected
    property bool compact
    property string hint
    property SubtitlePanelState panel

    implicitHeight: 32
    // From the label's own width, which is known at once (a row lays out later).
    implicitWidth: compact ? 38 : label.implicitWidth + 16 + 6 + 22
    hoverEnabled: true
    focusPolicy: Qt.NoFocus

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: selected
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
        color: control.selected ? Qt.rgba(control.tone.r, control.tone.g, control.tone.b, 0.16) : (control.hovered ? Tokens.hairline : "transparent")
        Behavior on color {
            ColorAnimation {
                duration: 160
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
                width: 16
                height: 16
                name: control.iconName
                color: control.selected ? control.tone : Tokens.faint
                Behavior on color {
                    ColorAnimation {
                        duration: 160
                    }
                }
            }
            Label {
                id: label

                anchors.verticalCenter: parent.verticalCenter
                visible: !control.compact
                text: control.text
                font.pixelSize: 13
                font.weight: control.selected ? Font.Bold : Font.Normal
                color: control.selected ? Tokens.text : Tokens.muted
                Behavior on color {
                    ColorAnimation {
                        duration: 160
                    }
                }
            }
        }
    }
}
