import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// A drop-down list of language options ({code, label}); `name` is its accessible name and the
// shown entry its accessible description, also readable as its text child. The shown entry
// follows `shownIndex`, also when the options are replaced (which resets a ComboBox to its first
// entry); choosing one emits chosen(code).
ComboBox {
    id: combo

    property string name
    property int shownIndex: 0

    signal chosen(string code)

    function showStored() {
        if (currentIndex !== shownIndex)
            currentIndex = shownIndex;
    }

    implicitHeight: 32
    font.pixelSize: 13
    textRole: "label"
    valueRole: "code"
    onActivated: index => combo.chosen(combo.model[index].code)
    // Not a binding: the ComboBox sets its own index when the list changes.
    Component.onCompleted: showStored()
    onShownIndexChanged: showStored()
    onModelChanged: showStored()
    onCountChanged: showStored()

    Accessible.name: name
    Accessible.description: displayText
    Accessible.onPressAction: popup.visible ? popup.close() : popup.open()

    contentItem: Text {
        leftPadding: 10
        rightPadding: combo.indicator.width + 6
        text: combo.displayText
        font: combo.font
        color: Tokens.text
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    background: Rectangle {
        radius: 8
        color: Tokens.codeBackground
        border.width: 1
        border.color: combo.activeFocus ? Tokens.accent : Tokens.border
    }
    // The list lives in the window's overlay, outside the panel's palette: its own colours.
    delegate: ItemDelegate {
        id: entry

        required property var modelData
        required property int index

        width: combo.width
        text: modelData.label
        highlighted: combo.highlightedIndex === index
        font.pixelSize: 13
        Accessible.role: Accessible.ListItem
        Accessible.name: text
        Accessible.selected: combo.currentIndex === index
        Accessible.onPressAction: clicked()

        contentItem: Text {
            text: entry.text
            font: entry.font
            color: combo.currentIndex === entry.index ? Tokens.accent : Tokens.text
            // Also a right-to-left label (Arabic) starts where the others do.
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            color: entry.highlighted || entry.down ? Tokens.hairline : "transparent"
        }
    }
    popup.background: Rectangle {
        color: Tokens.surface
        radius: 8
        border.width: 1
        border.color: Tokens.border
    }
}
