import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// "分组（课程/场景）": the voiceprint's groups as chips with a remove mark, a field and "添加"
// for a new one, the roster's other groups to add with a press; "取消" closes with nothing,
// "保存" with the list.
DialogBox {
    id: box

    property GroupsDraft draft

    function add() {
        box.draft.add(field.text);
        field.text = "";
    }
    function save() {
        box.dialog.done(box.draft.groups);
    }

    objectName: "voiceprintGroupsBox"
    title: "分组（课程/场景）"
    implicitWidth: 340

    SettingsNote {
        text: "一个人可以放进多个分组，例如同一位老师带多门课。"
        Layout.fillWidth: true
    }
    Flow {
        spacing: 6
        visible: box.draft.groups.length > 0
        Layout.fillWidth: true

        Repeater {
            model: box.draft.groups

            SettingsChip {
                required property string modelData

                objectName: "ownGroupChip"
                text: modelData + "  ✕"
                chosen: true
                Accessible.name: "移除分组 " + modelData
                onClicked: box.draft.remove(modelData)
            }
        }
    }
    RowLayout {
        spacing: 6
        Layout.fillWidth: true

        SettingsField {
            id: field

            objectName: "voiceprintGroupField"
            name: "输入分组名后回车"
            placeholderText: "输入分组名后回车"
            focus: true
            Layout.fillWidth: true
            Component.onCompleted: forceActiveFocus()
            onAccepted: box.add()
        }
        SettingsButton {
            objectName: "voiceprintGroupAdd"
            text: "添加"
            onClicked: box.add()
        }
    }
    SettingsNote {
        visible: box.draft.others.length > 0
        text: "已有分组"
        Layout.fillWidth: true
    }
    Flow {
        spacing: 6
        visible: box.draft.others.length > 0
        Layout.fillWidth: true

        Repeater {
            model: box.draft.others

            SettingsChip {
                required property string modelData

                objectName: "otherGroupChip"
                text: modelData
                onClicked: box.draft.add(modelData)
            }
        }
    }

    actions: [
        HistoryTextButton {
            text: "取消"
            onClicked: box.dialog.done()
        },
        HistoryTextButton {
            objectName: "voiceprintGroupsSave"
            text: "保存"
            accent: true
            onClicked: box.save()
        }
    ]
}
