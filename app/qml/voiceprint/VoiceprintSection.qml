import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl
import QtQuick.Layouts
import Parlivo

// The voiceprint section of the settings panel: enrolment from the microphone, the groups of
// this meeting, the enrolled people with their groups, rename and delete, and the roster's
// backup, restore and clearing.
ColumnLayout {
    id: root

    required property VoiceprintSectionState section

    readonly property string iconBase: "qrc:/qt/qml/Parlivo/assets/icons/"

    objectName: "voiceprintSection"
    spacing: 8

    Component.onCompleted: section.attachView(root)

    SettingsNote {
        objectName: "voiceprintModelNote"
        visible: text.length > 0
        text: root.section.modelNote
        color: Tokens.warning
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Layout.fillWidth: true
    }
    SettingsNote {
        text: "给说话人改个名字，再点「记住这条的声音」，以后就会自动认出来。再点 2–3 条更准。"
        Layout.fillWidth: true
    }
    SettingsNote {
        text: "或现场录音（人就在旁边时）"
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 6
        Layout.fillWidth: true

        SettingsField {
            objectName: "voiceprintNameField"
            name: "姓名"
            placeholderText: "姓名"
            text: root.section.nameText
            onTextChanged: root.section.nameText = text
            onAccepted: root.section.record()
            Layout.fillWidth: true
        }
        SettingsButton {
            objectName: "voiceprintRecord"
            text: root.section.recording ? "录音中…" : "录音并记住"
            accent: true
            iconName: "mic"
            onClicked: root.section.record()
        }
    }

    ColumnLayout {
        visible: root.section.allGroups.length > 0
        spacing: 6
        Layout.fillWidth: true

        Label {
            text: "这次会议只认哪些人"
            color: Tokens.text
            font.pixelSize: 13
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Flow {
            spacing: 6
            Layout.fillWidth: true

            SettingsCheck {
                objectName: "groupAll"
                text: "全部"
                chosen: root.section.activeGroups.length === 0
                onClicked: root.section.activateAll()
            }
            Repeater {
                model: root.section.allGroups

                SettingsCheck {
                    required property string modelData

                    objectName: "groupChip"
                    text: modelData
                    chosen: root.section.activeGroups.indexOf(modelData) >= 0
                    onClicked: root.section.toggleGroup(modelData)
                }
            }
        }
        SettingsNote {
            text: root.section.activeNote
            Layout.fillWidth: true
        }
    }

    ColumnLayout {
        visible: root.section.voiceprints.length > 0
        spacing: 4
        Layout.fillWidth: true

        Label {
            text: "已经记住的人"
            color: Tokens.text
            font.pixelSize: 13
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Repeater {
            model: root.section.voiceprints

            Rectangle {
                id: row

                required property var modelData
                required property int index

                objectName: "voiceprintRow"
                radius: 8
                color: Tokens.card
                border.width: 1
                border.color: Tokens.hairline
                implicitHeight: rowLayout.implicitHeight + 10
                Layout.fillWidth: true

                Accessible.role: Accessible.ListItem
                Accessible.name: modelData.name + (modelData.groupsLine.length > 0 ? " " + modelData.groupsLine : "")

                RowLayout {
                    id: rowLayout

                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 4
                    spacing: 6

                    IconImage {
                        source: root.iconBase + "voice.svg"
                        color: Tokens.accent
                        sourceSize.width: 16
                        sourceSize.height: 16
                    }
                    ColumnLayout {
                        spacing: 1
                        Layout.fillWidth: true

                        Label {
                            text: row.modelData.name
                            color: Tokens.text
                            font.pixelSize: 13
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Label {
                            visible: row.modelData.groupsLine.length > 0
                            text: row.modelData.groupsLine
                            color: Tokens.muted
                            font.pixelSize: 11
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                    HistoryIconButton {
                        name: "分组 " + row.modelData.name
                        iconName: "tag"
                        onClicked: root.section.editGroupsAt(row.index)
                    }
                    HistoryIconButton {
                        name: "重命名 " + row.modelData.name
                        iconName: "edit"
                        onClicked: root.section.renameAt(row.index)
                    }
                    HistoryIconButton {
                        name: "删除 " + row.modelData.name
                        iconName: "delete"
                        tint: Tokens.danger
                        onClicked: root.section.deleteAt(row.index)
                    }
                }
            }
        }
    }

    Flow {
        spacing: 6
        Layout.fillWidth: true

        SettingsButton {
            objectName: "voiceprintBackup"
            text: "备份名单"
            onClicked: root.section.backup()
        }
        SettingsButton {
            objectName: "voiceprintRestore"
            text: "导入名单"
            onClicked: root.section.restore()
        }
        SettingsButton {
            objectName: "voiceprintClear"
            text: "清空名单"
            tint: Tokens.danger
            onClicked: root.section.clearAll()
        }
    }

    SettingsNote {
        objectName: "voiceprintMessage"
        visible: text.length > 0
        text: root.section.message
        color: root.section.messageOk ? Tokens.selfGreen : Tokens.warning
        Layout.fillWidth: true
    }
}
