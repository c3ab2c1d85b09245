import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl
import QtQuick.Layouts
import Parlivo

// The AI panel over the whole history card: the summary, the templates, the whole-meeting
// summary by segments and questions on the open session. A running request goes on when the
// panel is closed.
Rectangle {
    id: panel

    required property HistoryPanelState history

    objectName: "historyAiPanel"
    color: Tokens.surface
    radius: 14

    // Taps stay on the panel.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        RowLayout {
            spacing: 6
            Layout.fillWidth: true

            IconImage {
                source: "qrc:/qt/qml/Parlivo/assets/icons/sparkle.svg"
                color: Tokens.accent
                sourceSize.width: 18
                sourceSize.height: 18
            }
            Text {
                text: "AI 助手"
                color: Tokens.text
                font.pixelSize: 15
                font.weight: Font.DemiBold
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            HistoryTextButton {
                text: "生成总结"
                small: true
                enabled: !panel.history.aiBusy
                onClicked: panel.history.generateSummary()
            }
            HistoryIconButton {
                name: "关闭 AI 助手"
                iconName: "close"
                onClicked: panel.history.closeAi()
            }
        }

        ScrollView {
            id: scroll

            clip: true
            contentWidth: availableWidth
            Layout.fillWidth: true
            Layout.fillHeight: true

            Item {
                width: scroll.availableWidth
                implicitHeight: content.implicitHeight

                ColumnLayout {
                    id: content

                    width: parent.width
                    spacing: 0

                    BusyIndicator {
                        visible: panel.history.aiBusy
                        running: visible
                        implicitWidth: 28
                        implicitHeight: 28
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 24
                    }
                    TextEdit {
                        objectName: "historyAiError"
                        visible: !panel.history.aiBusy && panel.history.hasAiError
                        text: panel.history.aiError
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        color: Tokens.danger
                        selectionColor: Tokens.accent
                        font.pixelSize: 13
                        Layout.fillWidth: true
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    MarkdownView {
                        objectName: "historyAiAnswer"
                        visible: !panel.history.aiBusy && !panel.history.hasAiError && panel.history.aiText.length > 0
                        text: visible ? panel.history.aiText : ""
                        fontSize: 13
                        lineHeight: 1.6
                        selectable: true
                        Layout.fillWidth: true
                        Layout.preferredHeight: implicitHeight
                    }
                    Text {
                        visible: !panel.history.aiBusy && !panel.history.hasAiError && panel.history.aiText.length === 0
                        text: "点「生成总结」，或在下面就会议内容提问。"
                        color: Tokens.faint
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        Layout.fillWidth: true
                        Layout.topMargin: 24
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }

        Flow {
            spacing: 6
            Layout.fillWidth: true

            Repeater {
                model: panel.history.templateTitles

                HistoryTextButton {
                    required property string modelData
                    required property int index

                    text: modelData
                    small: true
                    enabled: !panel.history.aiBusy
                    onClicked: panel.history.runTemplate(index)
                }
            }
            HistoryTextButton {
                visible: panel.history.segments.length > 0
                text: "整场总结（按分段）"
                small: true
                enabled: !panel.history.aiBusy
                onClicked: panel.history.summarizeAllSegments()
            }
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true

            ScrollView {
                id: askScroll

                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(question.implicitHeight, question.lineHeight * 4 + question.topPadding + question.bottomPadding)

                TextArea {
                    id: question

                    readonly property real lineHeight: fontMetrics.lineSpacing

                    objectName: "historyAskField"
                    placeholderText: "就会议内容提问…"
                    placeholderTextColor: Tokens.faint
                    text: panel.history.askText
                    color: Tokens.text
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                    font.pixelSize: 13
                    Accessible.name: "就会议内容提问"
                    onTextChanged: panel.history.askText = text
                    background: Rectangle {
                        radius: 8
                        color: Tokens.card
                        border.width: 1
                        border.color: question.activeFocus ? Tokens.accent : Tokens.border
                    }

                    FontMetrics {
                        id: fontMetrics

                        font: question.font
                    }
                }
            }
            HistoryTextButton {
                text: "提问"
                accent: true
                enabled: !panel.history.aiBusy
                Layout.alignment: Qt.AlignBottom
                onClicked: panel.history.ask()
            }
        }
    }
}
