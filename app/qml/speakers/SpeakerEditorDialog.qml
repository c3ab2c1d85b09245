import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// The movable box of the speaker editor: the drag handle above the form.
Pane {
    id: box

    property DialogDrag drag
    property DialogSession dialog
    property SpeakerEditorState editor

    objectName: "speakerEditorDialog"
    implicitWidth: 360
    padding: 14
    topPadding: 4

    palette.window: Tokens.surface
    palette.windowText: Tokens.text
    palette.text: Tokens.text
    palette.buttonText: Tokens.text
    palette.base: Tokens.codeBackground
    palette.button: Tokens.hairline
    palette.mid: Tokens.border
    palette.highlight: Tokens.accent
    palette.highlightedText: Tokens.surface
    palette.placeholderText: Tokens.faint

    Accessible.role: Accessible.Dialog
    Accessible.name: "编辑说话人"

    background: Rectangle {
        color: ThemeFlag.light ? "#FDFFFFFF" : "#F2101319"
        radius: 14
        border.color: Tokens.border
        border.width: 1
    }

    contentItem: ColumnLayout {
        spacing: 6

        DialogDragHandle {
            drag: box.drag
            Layout.fillWidth: true
        }
        SpeakerEditor {
            editor: box.editor
            Layout.fillWidth: true
        }
    }
}
