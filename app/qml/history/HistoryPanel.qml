import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// The history overlay: a scrim over the live panel (a tap on it closes the history) with the
// card in its middle. List mode shows the stored sessions or the search hits; the session view
// shows one session's lines with its filters, segments, usage line and actions. The AI panel
// covers the card while it is open. The card stacks HistoryHeader, the body (HistorySessionList
// in list mode, HistorySessionView for an open session) and HistoryFooter. Made by
// openHistoryPanel with a fresh state.
Item {
    id: root

    required property HistoryPanelState history

    // What the body shows, the first that applies.
    readonly property string bodyMode: {
        if (history.loading)
            return "spinner";
        if (history.sessionOpen)
            return history.lines.count > 0 ? "lines" : "noLines";
        if (history.searchText.trim().length === 0)
            return history.sessions.length > 0 ? "sessions" : history.storeUnavailable ? "noStore" : "noSessions";
        if (!history.searching)
            return history.hits.length > 0 ? "hits" : "noHits";
        return "spinner";
    }

    objectName: "historyPanel"

    Component.onCompleted: history.attachView(root)

    Rectangle {
        objectName: "historyScrim"
        anchors.fill: parent
        color: ThemeFlag.light ? "#590F172A" : "#8C000000"

        Accessible.role: Accessible.Button
        Accessible.name: "关闭历史记录"
        Accessible.onPressAction: root.history.close()

        MouseArea {
            anchors.fill: parent
            onClicked: root.history.close()
        }
    }

    Rectangle {
        id: card

        objectName: "historyCard"
        width: Math.min(430, root.width)
        height: root.height
        anchors.horizontalCenter: parent.horizontalCenter
        color: Tokens.surface
        radius: 14
        border.width: 1
        border.color: Tokens.hairline

        Accessible.role: Accessible.Pane
        Accessible.name: "历史记录"

        // Taps on the card stay on the card.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10

            HistoryHeader {
                history: root.history
                Layout.fillWidth: true
            }

            // Body.
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                BusyIndicator {
                    objectName: "historySpinner"
                    anchors.centerIn: parent
                    visible: root.bodyMode === "spinner"
                    running: visible
                    implicitWidth: 28
                    implicitHeight: 28
                }
                Text {
                    objectName: "historyBodyNote"
                    anchors.centerIn: parent
                    width: parent.width - 24
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    visible: text.length > 0
                    text: root.bodyMode === "noLines" ? "该记录暂无内容" : root.bodyMode === "noSessions" ? "暂无历史记录"
                        : root.bodyMode === "noStore" ? "会议记录数据库无法打开，历史记录暂时无法显示"
                        : root.bodyMode === "noHits" ? "无匹配结果" : ""
                    color: Tokens.faint
                    font.pixelSize: 13
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                HistorySessionList {
                    anchors.fill: parent
                    history: root.history
                    showSessions: root.bodyMode === "sessions"
                    showHits: root.bodyMode === "hits"
                }
                HistorySessionView {
                    anchors.fill: parent
                    visible: root.bodyMode === "lines"
                    history: root.history
                }
            }

            HistoryFooter {
                objectName: "historyFooter"
                history: root.history
                Layout.fillWidth: true
                // Shown only with something in it, and (a layout fills the height by default)
                // only as tall as that.
                visible: root.history.sessionOpen || root.history.notice.length > 0
                Layout.fillHeight: false
            }
        }

        HistoryAiPanel {
            anchors.fill: parent
            visible: root.history.aiOpen
            history: root.history
        }
    }
}
