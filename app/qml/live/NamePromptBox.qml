import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// Asks for a name: one text field holding `initialText` with the input focus; "取消" closes with
// nothing, "确定" and Enter close with the field's text.
DialogBox {
    id: box

    property string initialText

    objectName: "namePromptBox"

    TextField {
        id: field

        objectName: "namePromptField"
        text: box.initialText
        placeholderText: "会议名称"
        focus: true
        selectByMouse: true
        Layout.fillWidth: true
        Accessible.name: "会议名称"
        Component.onCompleted: {
            forceActiveFocus();
            selectAll();
        }
        onAccepted: box.dialog.done(field.text)
    }

    actions: [
        Button {
            objectName: "namePromptCancel"
            text: "取消"
            flat: true
            Accessible.onPressAction: clicked()
            onClicked: box.dialog.done()
        },
        Button {
            objectName: "namePromptOk"
            text: "确定"
            highlighted: true
            Accessible.onPressAction: clicked()
            onClicked: box.dialog.done(field.text)
        }
    ]
}
