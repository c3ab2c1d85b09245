import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// Asks before a turn is deleted: "取消" closes with false, "删除" with true.
DialogBox {
    id: box

    property string message

    objectName: "deleteTurnBox"
    title: "删除这条记录？"

    Label {
        objectName: "deleteTurnMessage"
        text: box.message
        color: Tokens.muted
        font.pixelSize: 13
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    actions: [
        Button {
            objectName: "deleteTurnCancel"
            text: "取消"
            flat: true
            palette.windowText: Tokens.muted
            palette.buttonText: Tokens.muted
            Accessible.onPressAction: clicked()
            onClicked: box.dialog.done(false)
        },
        Button {
            objectName: "deleteTurnConfirm"
            text: "删除"
            palette.buttonText: Tokens.danger
            Accessible.onPressAction: clicked()
            onClicked: box.dialog.done(true)
        }
    ]
}
