import QtQuick
import QtQuick.Controls.Basic

// The caption reference: a translucent panel with a Controls ListView of wrapped Chinese
// lines, kept at its end. The benchmark sends it the partials and finals that it sends parlivo.
Rectangle {
    id: root

    property bool lastFinal: false

    anchors.fill: parent
    radius: 14
    color: "#d9151922"
    border.width: 1
    border.color: "#1fffffff"

    ListModel {
        id: lines
    }

    ListView {
        id: list

        anchors.fill: parent
        anchors.margins: 12
        model: lines
        spacing: 8
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        onContentHeightChanged: Qt.callLater(list.positionViewAtEnd)

        delegate: Label {
            required property string line
            width: ListView.view.width
            text: line
            wrapMode: Text.Wrap
            font.pixelSize: 15
            color: "#e6ffffff"
        }
        ScrollBar.vertical: ScrollBar {
            width: 6
        }
    }

    // A partial: the sentence so far, in the last line unless that line is final.
    function partialLine(text) {
        if (lines.count === 0 || root.lastFinal)
            lines.append({
                    "line": text
                });
        else
            lines.setProperty(lines.count - 1, "line", text);
        root.lastFinal = false;
    }
    function finalLine(text) {
        partialLine(text);
        root.lastFinal = true;
    }
}
