import QtQuick
import QtQuick.Controls

Item {
    id: root
    anchors.fill: parent

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: "#E6181C25"
        Label {
            anchors.centerIn: parent
            text: "Parlivo"
            color: "#F5F7FA"
            font.pixelSize: 18
            font.bold: true
        }
    }
}
