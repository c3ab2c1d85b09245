import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// Asks before an action that cannot be undone: "取消" closes with false, the confirm button
// (drawn in the danger colour, or the warning colour when `danger` is false) with true, a tap
// outside with nothing.
DialogBox {
    id: box

    property string message
    property string confirmText: "确定"
    property bool danger: true

    function confirm() {
        box.dialog.done(true);
    }
    function cancel() {
        box.dialog.done(false);
    }

    objectName: "confirmPromptBox"

    Label {
        text: box.message
        color: Tokens.text
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    actions: [
        HistoryTextButton {
            objectName: "confirmPromptCancel"
            text: "取消"
            onClicked: box.cancel()
        },
        Button {
            id: go

            objectName: "confirmPromptOk"
            text: box.confirmText
            implicitHeight: 30
            leftPadding: 12
            rightPadding: 12
            // The size of the "取消" beside it.
            font.pixelSize: 13
            Accessible.name: text
            Accessible.onPressAction: clicked()
            onClicked: box.confirm()
            contentItem: Text {
                text: go.text
                font: go.font
                color: "#FFFFFF"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                readonly property color tone: box.danger ? Tokens.danger : Tokens.warning

                radius: 8
                color: go.down ? Qt.darker(tone, 1.15) : tone
            }
        }
    ]
}
