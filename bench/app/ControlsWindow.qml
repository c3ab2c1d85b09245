import QtQuick
import QtQuick.Controls.Basic

// What every Chinese Qt Quick program draws at least: a Controls label with one line of
// Chinese text in the application's font (the one the panel's labels use).
Page {
    anchors.fill: parent
    background: null

    Label {
        anchors.centerIn: parent
        text: "实时字幕已就绪，点击开始"
        font.pixelSize: 14
    }
}
