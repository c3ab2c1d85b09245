import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl
import QtQuick.Layouts
import Parlivo

// The AI input bar at the bottom of the live panel: the slash-command suggestions (when shown),
// a right-aligned row of six tool buttons (unless `toolsShown` is off), and the input with its
// "提问" button. `hoverHint` is the hint of the control under the pointer, for the panel's hint
// bar.
ColumnLayout {
    id: root

    property AiBarState bar
    property bool toolsShown: true
    readonly property string hoverHint: hovered.length > 0 ? hovered : ""
    property string hovered: ""

    objectName: "aiBar"
    spacing: 6

    function hint(on, text) {
        if (on)
            root.hovered = text;
        else if (root.hovered === text)
            root.hovered = "";
    }

    // --- suggestions, made while they are shown
    Loader {
        objectName: "aiSuggestionsLoader"
        active: root.bar !== null && root.bar.suggestionsShown
        visible: active
        Layout.fillWidth: true

        sourceComponent: Rectangle {
            objectName: "aiSuggestions"
            radius: 10
            color: Tokens.surface
            border.width: 1
            border.color: Tokens.border
            implicitHeight: suggestionColumn.implicitHeight + 8

            ColumnLayout {
                id: suggestionColumn

                anchors.fill: parent
                anchors.margins: 4
                spacing: 0

                ListView {
                    id: rows

                    objectName: "aiSuggestionList"
                    model: root.bar ? root.bar.suggestions : []
                    interactive: false
                    implicitHeight: contentHeight
                    Layout.fillWidth: true
                    Layout.preferredHeight: contentHeight

                    Accessible.role: Accessible.List
                    Accessible.name: "命令"

                    delegate: ItemDelegate {
                        id: row

                        required property var modelData
                        required property int index

                        width: ListView.view.width
                        implicitHeight: 30
                        padding: 0
                        leftPadding: 10
                        rightPadding: 10
                        highlighted: modelData.selected
                        text: modelData.command

                        Accessible.role: Accessible.ListItem
                        Accessible.name: modelData.command + " " + modelData.description
                        Accessible.onPressAction: root.bar.pickRow(index)
                        onClicked: root.bar.pickRow(index)

                        background: Rectangle {
                            radius: 7
                            color: row.highlighted ? Tokens.hairline : row.hovered ? Tokens.card : "transparent"
                        }
                        contentItem: RowLayout {
                            spacing: 10

                            Text {
                                text: row.modelData.command
                                color: Tokens.accent
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                                Layout.minimumWidth: 52
                            }
                            Text {
                                text: row.modelData.description
                                color: Tokens.muted
                                font.pixelSize: 12
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                            Text {
                                visible: row.highlighted
                                text: "↵"
                                color: Tokens.faint
                                font.pixelSize: 12
                            }
                        }
                    }
                }
                Text {
                    objectName: "aiSuggestionFooter"
                    text: "↑↓ 选择 · ↵ 执行 · esc 关闭"
                    color: Tokens.faint
                    font.pixelSize: 11
                    topPadding: 3
                    bottomPadding: 2
                    leftPadding: 10
                    Layout.fillWidth: true

                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }

    // --- tool buttons (the panel's compact layout shows them in its controls row instead)
    AiToolRow {
        objectName: "aiToolRow"
        Layout.alignment: Qt.AlignRight
        visible: root.toolsShown
        bar: root.bar
        onHint: (on, text) => root.hint(on, text)
    }

    // --- input and the ask button
    RowLayout {
        spacing: 6
        Layout.fillWidth: true

        ScrollView {
            id: scroller

            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(field.implicitHeight, 5 * metrics.lineSpacing + field.topPadding + field.bottomPadding)

            HoverHandler {
                onHoveredChanged: root.hint(hovered, "输入问题；/ 查看命令；Ctrl+V 可粘贴图片")
            }

            TextArea {
                id: field

                objectName: "aiInput"
                text: root.bar ? root.bar.input : ""
                wrapMode: TextArea.Wrap
                selectByMouse: true
                color: Tokens.text
                font.pixelSize: 13
                placeholderText: "输入问题，或 / 查看命令"
                placeholderTextColor: Tokens.faint
                topPadding: 7
                bottomPadding: 7
                leftPadding: 10
                rightPadding: 10

                Accessible.role: Accessible.EditableText
                Accessible.name: "输入问题，或 / 查看命令"

                onTextChanged: if (root.bar)
                    root.bar.input = text
                onSelectionStartChanged: if (root.bar)
                    root.bar.setSelection(selectionStart, selectionEnd)
                onSelectionEndChanged: if (root.bar)
                    root.bar.setSelection(selectionStart, selectionEnd)
                onCursorPositionChanged: if (root.bar)
                    root.bar.setSelection(selectionStart, selectionEnd)
                Keys.onPressed: event => {
                    if (root.bar && root.bar.handleKey(event.key, event.modifiers))
                        event.accepted = true;
                }

                background: Rectangle {
                    radius: 10
                    color: Tokens.codeBackground
                    border.width: 1
                    border.color: field.activeFocus ? Tokens.accent : Tokens.border
                }

                Connections {
                    target: root.bar
                    function onCaretRequested(position) {
                        field.cursorPosition = position;
                    }
                }
            }
        }

        FontMetrics {
            id: metrics

            font: field.font
        }

        Button {
            id: ask

            objectName: "aiAsk"
            text: "提问"
            implicitHeight: 34
            leftPadding: 14
            rightPadding: 14
            hoverEnabled: true
            focusPolicy: Qt.NoFocus
            font.pixelSize: 13
            onClicked: root.bar.submit()
            onHoveredChanged: root.hint(hovered, "结合会议内容向 AI 提问（不输入 / 时按通用提问）")
            Layout.alignment: Qt.AlignBottom

            Accessible.name: text
            Accessible.onPressAction: clicked()

            contentItem: RowLayout {
                spacing: 4

                IconImage {
                    source: IconImages.url("sparkle")
                    color: "white"
                    sourceSize.width: 14
                    sourceSize.height: 14
                }
                Text {
                    text: ask.text
                    font: ask.font
                    color: "white"
                }
            }
            background: Rectangle {
                radius: 10
                color: ask.down ? Qt.darker(Tokens.accent, 1.15) : ask.hovered ? Qt.lighter(Tokens.accent, 1.08) : Tokens.accent
            }
        }
    }
}
