import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// The rename prompt of a stored session: closes with the field's text, or with none.
DialogBox {
    id: box

    property string currentTitle

    objectName: "historyRenameDialog"
    title: "重命名会议记录"

    function confirm() {
        box.dialog.done(field.text);
    }

    TextField {
        id: field

        objectName: "historyRenameField"
        text: box.currentTitle
        focus: true
        selectByMouse: true
        color: Tokens.text
        Layout.fillWidth: true
        Accessible.name: "会议标题"
        onAccepted: box.confirm()
        Component.onCompleted: {
            forceActiveFocus();
            selectAll();
        }
    }

    actions: [
        HistoryTextButton {
            text: "取消"
            onClicked: box.dialog.done(undefined)
        },
        HistoryTextButton {
            objectName: "historyRenameConfirm"
            text: "确定"
            accent: true
            onClicked: box.confirm()
        }
    ]
}
