import QtQuick
import Parlivo

// The session view's body: the open session's lines (filtered), under the session's segments
// when it has any.
ListView {
    id: lineList

    required property HistoryPanelState history

    objectName: "historyLineList"
    clip: true
    spacing: 12
    model: lineList.history.lines
    boundsBehavior: Flickable.StopAtBounds
    Accessible.role: Accessible.List
    Accessible.name: "转写内容"

    header: Item {
        width: lineList.width
        implicitHeight: segments.visible ? segments.implicitHeight + 12 : 0
        // A header that grows while the list is at its top stays in view.
        onImplicitHeightChanged: if (lineList.contentY <= 0)
            lineList.positionViewAtBeginning()

        HistorySegments {
            id: segments

            width: parent.width
            visible: lineList.history.segments.length > 0
            history: lineList.history
        }
    }
    delegate: HistoryLineTile {
        width: ListView.view.width
        onScreenshotTapped: path => lineList.history.openScreenshot(path)
    }
}
