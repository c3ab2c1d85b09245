import QtQuick
import QtQuick.Layouts
import Parlivo

// The history card's foot: the open session's usage line and its five actions, then the notice
// of the last action.
ColumnLayout {
    id: footer

    required property HistoryPanelState history

    spacing: 6

    Text {
        objectName: "historyUsage"
        visible: footer.history.sessionOpen && footer.history.usage.length > 0
        text: footer.history.usage
        color: Tokens.faint
        font.pixelSize: 10
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Flow {
        visible: footer.history.sessionOpen
        spacing: 6
        Layout.fillWidth: true

        HistoryTextButton {
            text: "AI 总结"
            enabled: footer.history.hasRows
            onClicked: footer.history.openAi()
        }
        HistoryTextButton {
            text: "截图（" + footer.history.shotCount + "）"
            enabled: footer.history.shotCount >= 1
            onClicked: footer.history.showGallery()
        }
        HistoryTextButton {
            text: "复制"
            enabled: footer.history.hasRows
            onClicked: footer.history.copyText()
        }
        HistoryTextButton {
            text: "导出 .md"
            accent: true
            enabled: footer.history.hasRows
            onClicked: footer.history.exportFile()
        }
        HistoryTextButton {
            text: "推送"
            enabled: footer.history.hasRows
            onClicked: footer.history.push()
        }
    }
    Text {
        objectName: "historyNotice"
        visible: text.length > 0
        text: footer.history.notice
        color: Tokens.selfGreen
        font.pixelSize: 12
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
