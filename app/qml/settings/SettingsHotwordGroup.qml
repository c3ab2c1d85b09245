import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl
import QtQuick.Layouts
import Parlivo

// "热词": adding and removing the user's hot words, applied at once.
SettingsGroup {
    id: group

    required property SettingsPanelState settings
    property string iconBase

    objectName: "settingsHotwords"
    title: "热词"

    SettingsNote {
        text: "添加产品名 / 人名 / 专业术语以提升识别准确率。保存或在会议中添加会立即生效（会短暂重启识别任务）。"
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 6
        Layout.fillWidth: true

        SettingsField {
            objectName: "hotwordField"
            name: "热词"
            placeholderText: "如：Parlivo"
            text: group.settings.hotwordText
            onTextChanged: group.settings.hotwordText = text
            onAccepted: group.settings.addHotword()
            Layout.fillWidth: true
        }
        SettingsButton {
            objectName: "hotwordAdd"
            text: "添加"
            onClicked: group.settings.addHotword()
        }
    }
    Repeater {
        model: group.settings.hotwords

        RowLayout {
            id: row

            required property var modelData
            required property int index

            objectName: "hotwordRow"
            spacing: 6
            Layout.fillWidth: true

            IconImage {
                source: group.iconBase + "bolt.svg"
                color: Tokens.accent
                sourceSize.width: 14
                sourceSize.height: 14
            }
            Label {
                text: row.modelData.word
                color: Tokens.text
                font.pixelSize: 13
                elide: Text.ElideRight
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Label {
                text: "权重 " + row.modelData.weight
                color: Tokens.muted
                font.pixelSize: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            HistoryIconButton {
                name: "删除热词 " + row.modelData.word
                iconName: "delete"
                onClicked: group.settings.removeHotword(row.index)
            }
        }
    }
}
