import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// "重命名声纹": one name field holding the current name with the focus; "取消" closes with
// nothing, "确定" and Enter with the field's text.
DialogBox {
    id: box

    property string currentName

    function confirm() {
        box.dialog.done(field.text);
    }

    objectName: "voiceprintRenameBox"
    title: "重命名声纹"

    SettingsField {
        id: field

        objectName: "voiceprintRenameField"
        name: "姓名"
        placeholderText: "姓名"
        text: box.currentName
        focus: true
        Layout.fillWidth: true
        Component.onCompleted: {
            forceActiveFocus();
            selectAll();
        }
        onAccepted: box.confirm()
    }

    actions: [
        HistoryTextButton {
            text: "取消"
            onClicked: box.dialog.done()
        },
        HistoryTextButton {
            objectName: "voiceprintRenameOk"
            text: "确定"
            accent: true
            onClicked: box.confirm()
        }
    ]
}
