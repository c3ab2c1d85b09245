import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// Confirms the deletion of a stored session: true, false, or none from a tap outside.
DialogBox {
    id: box

    property string sessionTitle

    objectName: "historyDeleteDialog"
    title: "删除会议记录"

    Label {
        text: "确定删除「" + box.sessionTitle + "」及其全部转写？"
        color: Tokens.text
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    actions: [
        HistoryTextButton {
            text: "取消"
            onClicked: box.dialog.done(false)
        },
        Button {
            id: remove

            objectName: "historyDeleteConfirm"
            text: "删除"
            implicitHeight: 30
            leftPadding: 12
            rightPadding: 12
            // The size of the "取消" beside it.
            font.pixelSize: 13
            Accessible.name: text
            Accessible.onPressAction: clicked()
            onClicked: box.dialog.done(true)
            contentItem: Text {
                text: remove.text
                font: remove.font
                color: "#FFFFFF"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: 8
                color: remove.down ? Qt.darker(Tokens.danger, 1.15) : Tokens.danger
            }
        }
    ]
}
