import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl
import QtQuick.Layouts
import Parlivo

// The history overlay: a scrim over the live panel (a tap on it closes the history) with the
// card in its middle. List mode shows the stored sessions or the search hits; the session view
// shows one session's lines with its filters, segments, usage line and actions. The AI panel
// covers the card while it is open. Made by openHistoryPanel with a fresh state.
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
            return history.sessions.length > 0 ? "sessions" : "noSessions";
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

            // Header: the mode's icon and title, and the close button.
            RowLayout {
                spacing: 4
                Layout.fillWidth: true

                IconImage {
                    visible: !root.history.sessionOpen
                    source: "qrc:/qt/qml/Parlivo/assets/icons/history.svg"
                    color: Tokens.accent
                    sourceSize.width: 18
                    sourceSize.height: 18
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                }
                Text {
                    visible: !root.history.sessionOpen
                    text: "历史记录"
                    color: Tokens.text
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    Layout.fillWidth: true
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                HistoryIconButton {
                    visible: root.history.sessionOpen
                    name: "返回"
                    iconName: "back"
                    tint: Tokens.text
                    onClicked: root.history.back()
                }
                Text {
                    id: openTitle

                    objectName: "historyOpenTitle"
                    visible: root.history.sessionOpen
                    text: root.history.openTitle
                    color: Tokens.text
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Accessible.description: "重命名"
                    Accessible.onPressAction: root.history.renameOpen()

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.history.renameOpen()
                    }
                }
                HistoryIconButton {
                    name: "关闭"
                    iconName: "close"
                    onClicked: root.history.close()
                }
            }

            // Search row (list mode).
            TextField {
                id: searchField

                objectName: "historySearchField"
                visible: !root.history.sessionOpen
                placeholderText: "搜索历史（全文）"
                placeholderTextColor: Tokens.faint
                color: Tokens.text
                font.pixelSize: 13
                leftPadding: 32
                selectByMouse: true
                Layout.fillWidth: true
                Accessible.name: "搜索历史（全文）"
                onTextChanged: root.history.search(text)

                background: Rectangle {
                    implicitHeight: 34
                    radius: 9
                    color: Tokens.card
                    border.width: 1
                    border.color: searchField.activeFocus ? Tokens.accent : Tokens.border
                }
                IconImage {
                    x: 9
                    anchors.verticalCenter: parent.verticalCenter
                    source: "qrc:/qt/qml/Parlivo/assets/icons/search.svg"
                    color: Tokens.faint
                    sourceSize.width: 16
                    sourceSize.height: 16
                }
            }

            // Filter row (session view): the speaker chips, the range reset and the slider.
            ColumnLayout {
                visible: root.history.sessionOpen
                spacing: 4
                Layout.fillWidth: true

                RowLayout {
                    spacing: 6
                    Layout.fillWidth: true

                    Repeater {
                        model: ["全部", "我", "对方"]

                        // One choice of the speaker filter (a radio button to assistive
                        // technology, checked while chosen); a tap leaves the choice to the state.
                        RadioButton {
                            id: chip

                            required property string modelData
                            required property int index
                            readonly property bool selected: root.history.filter === index

                            objectName: "historyChip"
                            text: modelData
                            checked: selected
                            onToggled: checked = Qt.binding(() => chip.selected)
                            indicator: null
                            implicitHeight: 26
                            leftPadding: 12
                            rightPadding: 12
                            topPadding: 0
                            bottomPadding: 0
                            font.pixelSize: 12
                            Accessible.name: text
                            Accessible.onPressAction: clicked()
                            onClicked: root.history.setFilter(index)

                            contentItem: Text {
                                text: chip.text
                                font: chip.font
                                color: chip.selected ? Tokens.accent : Tokens.muted
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            background: Rectangle {
                                radius: 13
                                color: chip.selected ? Qt.rgba(Tokens.accent.r, Tokens.accent.g, Tokens.accent.b, 0.14) : Tokens.surface
                                border.width: 1
                                border.color: chip.selected ? Tokens.accent : Tokens.border
                            }
                        }
                    }
                    HistoryIconButton {
                        visible: root.history.rangeSet
                        name: "重置时间范围"
                        iconName: "reset"
                        onClicked: root.history.resetRange()
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                }
                RowLayout {
                    visible: root.history.showRangeSlider
                    spacing: 6
                    Layout.fillWidth: true

                    Text {
                        objectName: "historyRangeLabel"
                        text: root.history.rangeLabel
                        color: Tokens.faint
                        font.pixelSize: 11
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    HistoryRangeSlider {
                        history: root.history
                        Layout.fillWidth: true
                    }
                }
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
                    anchors.centerIn: parent
                    visible: text.length > 0
                    text: root.bodyMode === "noLines" ? "该记录暂无内容" : root.bodyMode === "noSessions" ? "暂无历史记录"
                        : root.bodyMode === "noHits" ? "无匹配结果" : ""
                    color: Tokens.faint
                    font.pixelSize: 13
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                ListView {
                    id: sessionList

                    objectName: "historySessionList"
                    anchors.fill: parent
                    visible: root.bodyMode === "sessions"
                    clip: true
                    spacing: 8
                    model: visible ? root.history.sessions : []
                    boundsBehavior: Flickable.StopAtBounds
                    Accessible.role: Accessible.List
                    Accessible.name: "会议记录列表"

                    delegate: Rectangle {
                        id: sessionTile

                        required property var modelData
                        required property int index

                        objectName: "historySessionTile"
                        width: ListView.view.width
                        implicitHeight: 56
                        radius: 10
                        color: tileArea.containsMouse ? Tokens.hairline : Tokens.card
                        border.width: 1
                        border.color: Tokens.hairline
                        Accessible.role: Accessible.ListItem
                        Accessible.name: modelData.title
                        Accessible.description: modelData.subtitle
                        Accessible.onPressAction: root.history.openListed(index)

                        MouseArea {
                            id: tileArea

                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.history.openListed(sessionTile.index)
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 12
                            anchors.rightMargin: 6
                            spacing: 2

                            ColumnLayout {
                                spacing: 3
                                Layout.fillWidth: true

                                Text {
                                    text: sessionTile.modelData.title
                                    color: Tokens.text
                                    font.pixelSize: 13
                                    font.weight: Font.DemiBold
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                                Text {
                                    text: sessionTile.modelData.subtitle
                                    color: Tokens.faint
                                    font.pixelSize: 11
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                            }
                            HistoryIconButton {
                                name: "重命名"
                                iconName: "edit"
                                onClicked: root.history.renameListed(sessionTile.index)
                            }
                            HistoryIconButton {
                                name: "删除"
                                iconName: "delete"
                                tint: Tokens.danger
                                onClicked: root.history.deleteListed(sessionTile.index)
                            }
                            IconImage {
                                source: "qrc:/qt/qml/Parlivo/assets/icons/chevron.svg"
                                color: Tokens.faint
                                sourceSize.width: 16
                                sourceSize.height: 16
                            }
                        }
                    }
                }

                ListView {
                    id: hitList

                    objectName: "historyHitList"
                    anchors.fill: parent
                    visible: root.bodyMode === "hits"
                    clip: true
                    spacing: 8
                    model: visible ? root.history.hits : []
                    boundsBehavior: Flickable.StopAtBounds
                    Accessible.role: Accessible.List
                    Accessible.name: "搜索结果"

                    delegate: Rectangle {
                        id: hitTile

                        required property var modelData
                        required property int index

                        objectName: "historyHitTile"
                        width: ListView.view.width
                        implicitHeight: hitBody.implicitHeight + 18
                        radius: 10
                        color: hitArea.containsMouse ? Tokens.hairline : Tokens.card
                        border.width: 1
                        border.color: Tokens.hairline
                        Accessible.role: Accessible.ListItem
                        Accessible.name: modelData.title + " " + modelData.clock + " " + modelData.text
                        Accessible.onPressAction: root.history.openHit(index)

                        MouseArea {
                            id: hitArea

                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.history.openHit(hitTile.index)
                        }
                        ColumnLayout {
                            id: hitBody

                            x: 12
                            y: 9
                            width: hitTile.width - 24
                            spacing: 3

                            RowLayout {
                                Layout.fillWidth: true
                                Text {
                                    text: hitTile.modelData.title
                                    color: Tokens.text
                                    font.pixelSize: 12
                                    font.weight: Font.DemiBold
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                                Text {
                                    text: hitTile.modelData.clock
                                    color: Tokens.faint
                                    font.pixelSize: 11
                                }
                            }
                            Text {
                                text: hitTile.modelData.text
                                color: Tokens.muted
                                font.pixelSize: 12
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                        }
                    }
                }

                ListView {
                    id: lineList

                    objectName: "historyLineList"
                    anchors.fill: parent
                    visible: root.bodyMode === "lines"
                    clip: true
                    spacing: 12
                    model: root.history.lines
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
                            visible: root.history.segments.length > 0
                            history: root.history
                        }
                    }
                    delegate: HistoryLineTile {
                        width: ListView.view.width
                        onScreenshotTapped: path => root.history.openScreenshot(path)
                    }
                }
            }

            // Foot: the usage line, the five actions, the notice.
            ColumnLayout {
                spacing: 6
                Layout.fillWidth: true

                Text {
                    objectName: "historyUsage"
                    visible: root.history.sessionOpen && root.history.usage.length > 0
                    text: root.history.usage
                    color: Tokens.faint
                    font.pixelSize: 10
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Flow {
                    visible: root.history.sessionOpen
                    spacing: 6
                    Layout.fillWidth: true

                    HistoryTextButton {
                        text: "AI 总结"
                        enabled: root.history.hasRows
                        onClicked: root.history.openAi()
                    }
                    HistoryTextButton {
                        text: "截图（" + root.history.shotCount + "）"
                        enabled: root.history.shotCount >= 1
                        onClicked: root.history.showGallery()
                    }
                    HistoryTextButton {
                        text: "复制"
                        enabled: root.history.hasRows
                        onClicked: root.history.copyText()
                    }
                    HistoryTextButton {
                        text: "导出 .md"
                        accent: true
                        enabled: root.history.hasRows
                        onClicked: root.history.exportFile()
                    }
                    HistoryTextButton {
                        text: "推送"
                        enabled: root.history.hasRows
                        onClicked: root.history.push()
                    }
                }
                Text {
                    objectName: "historyNotice"
                    visible: text.length > 0
                    text: root.history.notice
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
        }

        HistoryAiPanel {
            anchors.fill: parent
            visible: root.history.aiOpen
            history: root.history
        }
    }
}
