import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// The quick hot-word dialog: one word, closed with Enter or "添加", or cancelled.
DialogBox {
    id: box

    objectName: "hotwordDialog"
    title: "添加热词"

    TextField {
        id: field

        objectName: "hotwordField"
        focus: true
        selectByMouse: true
        color: Tokens.text
        placeholderText: "产品名 / 人名 / 术语"
        placeholderTextColor: Tokens.faint
        Layout.fillWidth: true
        Accessible.name: "热词"
        onAccepted: box.dialog.done(field.text)
        Component.onCompleted: forceActiveFocus()
    }

    actions: [
        HistoryTextButton {
            text: "取消"
            onClicked: box.dialog.done(undefined)
        },
        HistoryTextButton {
            objectName: "hotwordConfirm"
            text: "添加"
            accent: true
            onClicked: box.dialog.done(field.text)
        }
    ]
}
