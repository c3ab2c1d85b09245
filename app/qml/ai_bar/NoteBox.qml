import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// The note dialog of the AI bar: a note for the meeting record only; closes with the trimmed
// text, or with none.
DialogBox {
    id: box

    objectName: "noteDialog"
    title: "补充会议内容"
    implicitWidth: 340

    ScrollView {
        Layout.fillWidth: true
        Layout.preferredHeight: Math.max(3 * metrics.lineSpacing, Math.min(field.contentHeight, 8 * metrics.lineSpacing)) + field.topPadding + field.bottomPadding

        TextArea {
            id: field

            objectName: "noteField"
            focus: true
            wrapMode: TextArea.Wrap
            selectByMouse: true
            color: Tokens.text
            placeholderText: "仅记入会议记录，不发送给 AI（也可输入 /笔记 …）"
            placeholderTextColor: Tokens.faint
            Accessible.name: "笔记内容"
            Component.onCompleted: forceActiveFocus()

            background: Rectangle {
                radius: 8
                color: Tokens.codeBackground
                border.width: 1
                border.color: field.activeFocus ? Tokens.accent : Tokens.border
            }
        }
    }

    FontMetrics {
        id: metrics

        font: field.font
    }

    actions: [
        HistoryTextButton {
            text: "取消"
            onClicked: box.dialog.done(undefined)
        },
        HistoryTextButton {
            objectName: "noteConfirm"
            text: "添加"
            accent: true
            onClicked: box.dialog.done(field.text.trim())
        }
    ]
}
