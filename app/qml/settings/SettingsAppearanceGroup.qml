import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// "外观": the interface mode and the glass tint, applied at once through the live panel.
SettingsGroup {
    id: group

    required property SettingsPanelState settings

    objectName: "settingsAppearance"
    title: "外观"

    SettingsNote {
        text: "界面模式"
        color: Tokens.text
        font.pixelSize: 13
    }
    Flow {
        spacing: 6
        Layout.fillWidth: true

        Repeater {
            model: [{
                    "text": "深色",
                    "mode": UiMode.Dark
                }, {
                    "text": "浅色",
                    "mode": UiMode.Light
                }, {
                    "text": "跟随系统",
                    "mode": UiMode.System
                }]

            SettingsChoice {
                required property var modelData

                text: modelData.text
                chosen: group.settings.mode === modelData.mode
                onClicked: group.settings.chooseMode(modelData.mode)
            }
        }
    }

    SettingsNote {
        text: "窗口透明度"
        color: Tokens.text
        font.pixelSize: 13
    }
    Flow {
        spacing: 6
        Layout.fillWidth: true

        Repeater {
            model: [{
                    "text": "轻",
                    "tint": GlassTint.Light
                }, {
                    "text": "中",
                    "tint": GlassTint.Medium
                }, {
                    "text": "重",
                    "tint": GlassTint.Heavy
                }]

            SettingsChoice {
                required property var modelData

                text: modelData.text
                chosen: group.settings.tint === modelData.tint
                onClicked: group.settings.chooseTint(modelData.tint)
            }
        }
    }
}
