import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// A drop-down list of language options ({code, label}); `name` is its accessible name. The shown
// entry follows `shownIndex`; choosing one emits chosen(code).
ComboBox {
    id: combo

    property string name
    property int shownIndex: 0

    signal chosen(string code)

    implicitHeight: 32
    font.pixelSize: 13
    textRole: "label"
    valueRole: "code"
    currentIndex: shownIndex
    onActivated: index => combo.chosen(combo.model[index].code)

    Accessible.name: name

    contentItem: Text {
        leftPadding: 10
        rightPadding: combo.indicator.width + 6
        text: combo.displayText
        font: combo.font
        color: Tokens.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 8
        color: Tokens.codeBackground
        border.width: 1
        border.color: combo.activeFocus ? Tokens.accent : Tokens.border
    }
    delegate: ItemDelegate {
        required property var modelData
        required property int index

        width: combo.width
        text: modelData.label
        highlighted: combo.highlightedIndex === index
        font.pixelSize: 13
        Accessible.name: text
        Accessible.onPressAction: clicked()
    }
    popup.background: Rectangle {
        color: Tokens.surface
        radius: 8
        border.width: 1
        border.color: Tokens.border
    }
}
