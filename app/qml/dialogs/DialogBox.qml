import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// An alert-style dialog box: the handle and the title on top, the content declared inside, and
// the buttons given as `actions` at the bottom right.
Pane {
    id: box

    property DialogDrag drag
    property DialogSession dialog
    property string title
    default property alias content: body.data
    property alias actions: actionRow.data

    objectName: "dialogBox"
    implicitWidth: 320
    padding: 20
    topPadding: 6

    // The controls inside take the theme's colours wherever the dialog is opened.
    palette.window: Tokens.surface
    palette.windowText: Tokens.text
    palette.text: Tokens.text
    palette.buttonText: Tokens.text
    palette.base: Tokens.codeBackground
    palette.button: Tokens.hairline
    palette.mid: Tokens.border
    palette.dark: Tokens.border
    palette.highlight: Tokens.accent
    palette.highlightedText: Tokens.surface
    palette.brightText: Tokens.text
    palette.placeholderText: Tokens.faint

    Accessible.role: Accessible.Dialog
    Accessible.name: title

    background: Rectangle {
        color: Tokens.surface
        radius: 14
        border.color: Tokens.border
        border.width: 1
    }

    contentItem: ColumnLayout {
        spacing: 12

        DragTitle {
            drag: box.drag
            title: box.title
        }
        ColumnLayout {
            id: body

            spacing: 8
            Layout.fillWidth: true
        }
        RowLayout {
            id: actionRow

            spacing: 8
            visible: children.length > 0
            Layout.alignment: Qt.AlignRight
        }
    }
}
