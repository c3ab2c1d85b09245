import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl
import QtQuick.Layouts
import Parlivo

// The history card's top: the mode's icon and title (the open session's title, tapped to
// rename, with the back button) and the close button; under it the search field (list mode) or
// the speaker chips, the range reset and the time slider (session view).
ColumnLayout {
    id: header

    required property HistoryPanelState history

    spacing: 10

    // The mode's icon and title, and the close button.
    RowLayout {
        spacing: 4
        Layout.fillWidth: true

        IconImage {
            visible: !header.history.sessionOpen
            source: "qrc:/qt/qml/Parlivo/assets/icons/history.svg"
            color: Tokens.accent
            sourceSize.width: 18
            sourceSize.height: 18
            Layout.leftMargin: 4
            Layout.rightMargin: 4
        }
        Text {
            visible: !header.history.sessionOpen
            text: "历史记录"
            color: Tokens.text
            font.pixelSize: 15
            font.weight: Font.DemiBold
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        HistoryIconButton {
            visible: header.history.sessionOpen
            name: "返回"
            iconName: "back"
            tint: Tokens.text
            onClicked: header.history.back()
        }
        Text {
            id: openTitle

            objectName: "historyOpenTitle"
            visible: header.history.sessionOpen
            text: header.history.openTitle
            color: Tokens.text
            font.pixelSize: 15
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.description: "重命名"
            Accessible.onPressAction: header.history.renameOpen()

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: header.history.renameOpen()
            }
        }
        HistoryIconButton {
            name: "关闭"
            iconName: "close"
            onClicked: header.history.close()
        }
    }

    // Search row (list mode).
    TextField {
        id: searchField

        objectName: "historySearchField"
        visible: !header.history.sessionOpen
        placeholderText: "搜索历史（全文）"
        placeholderTextColor: Tokens.faint
        color: Tokens.text
        font.pixelSize: 13
        leftPadding: 32
        selectByMouse: true
        Layout.fillWidth: true
        Accessible.name: "搜索历史（全文）"
        onTextChanged: header.history.search(text)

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
        visible: header.history.sessionOpen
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
                    readonly property bool selected: header.history.filter === index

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
                    onClicked: header.history.setFilter(index)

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
                visible: header.history.rangeSet
                name: "重置时间范围"
                iconName: "reset"
                onClicked: header.history.resetRange()
            }
            Item {
                Layout.fillWidth: true
            }
        }
        RowLayout {
            visible: header.history.showRangeSlider
            spacing: 6
            Layout.fillWidth: true

            Text {
                objectName: "historyRangeLabel"
                text: header.history.rangeLabel
                color: Tokens.faint
                font.pixelSize: 11
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            HistoryRangeSlider {
                history: header.history
                Layout.fillWidth: true
            }
        }
    }
}
