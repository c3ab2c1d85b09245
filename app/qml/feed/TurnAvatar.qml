import QtQuick
import Parlivo

// A speaker's avatar: a small rounded square with the avatar text in bold in the speaker's
// colour, filled with it at 16 % and bordered at 34 % (12 % and 26 % while live).
Rectangle {
    id: avatar

    property string text
    property color tone
    property bool live

    implicitWidth: 22
    implicitHeight: 22
    radius: 6
    color: Qt.rgba(tone.r, tone.g, tone.b, live ? 0.12 : 0.16)
    border.width: 1
    border.color: Qt.rgba(tone.r, tone.g, tone.b, live ? 0.26 : 0.34)

    Text {
        anchors.centerIn: parent
        text: avatar.text
        color: avatar.tone
        font.pixelSize: avatar.text.length > 1 ? 9 : 11
        font.weight: Font.Bold
    }
}
