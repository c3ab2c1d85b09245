import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl
import QtQuick.Layouts
import Parlivo

// The settings overlay: a translucent backdrop over the live panel (a tap on it closes and
// saves) with the scrolling card in its middle: head, the groups, and the foot with the status
// line and "完成". Made by openSettingsPanel with a fresh state.
Item {
    id: root

    required property SettingsPanelState settings

    readonly property string iconBase: "qrc:/qt/qml/Parlivo/assets/icons/"

    objectName: "settingsPanel"

    Component.onCompleted: settings.attachView(root)

    // The controls inside take the theme's colours.
    palette.window: Tokens.surface
    palette.windowText: Tokens.text
    palette.text: Tokens.text
    palette.buttonText: Tokens.text
    palette.base: Tokens.codeBackground
    palette.button: Tokens.hairline
    palette.mid: Tokens.border
    palette.dark: Tokens.border
    palette.highlight: Tokens.accent
    palette.highlightedText: Tokens.surface
    palette.placeholderText: Tokens.faint

    Rectangle {
        objectName: "settingsBackdrop"
        anchors.fill: parent
        color: ThemeFlag.light ? "#590F172A" : "#8C000000"

        Accessible.role: Accessible.Button
        Accessible.name: "关闭并保存设置"
        Accessible.onPressAction: root.settings.closeAndSave()

        MouseArea {
            anchors.fill: parent
            onClicked: root.settings.closeAndSave()
        }
    }

    Rectangle {
        id: card

        objectName: "settingsCard"
        width: Math.min(430, root.width - 16)
        height: root.height - 16
        anchors.centerIn: parent
        color: Tokens.surface
        radius: 14
        border.width: 1
        border.color: Tokens.hairline

        Accessible.role: Accessible.Pane
        Accessible.name: "设置"

        // Taps on the card stay on the card.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 8

            // Head
            RowLayout {
                spacing: 6
                Layout.fillWidth: true

                IconImage {
                    source: root.iconBase + "settings.svg"
                    color: Tokens.accent
                    sourceSize.width: 18
                    sourceSize.height: 18
                }
                Label {
                    text: "设置"
                    color: Tokens.text
                    font.pixelSize: 16
                    font.weight: Font.Bold
                    Layout.fillWidth: true
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                HistoryIconButton {
                    objectName: "settingsClose"
                    name: "关闭"
                    iconName: "close"
                    onClicked: root.settings.closeAndSave()
                }
            }

            ScrollView {
                id: scroll

                objectName: "settingsBody"
                clip: true
                contentWidth: availableWidth
                Layout.fillWidth: true
                Layout.fillHeight: true

                ColumnLayout {
                    width: scroll.availableWidth
                    spacing: 18

                    SettingsRecognitionGroup {
                        settings: root.settings
                    }
                    SettingsContentGroup {
                        settings: root.settings
                    }
                    SettingsBridgeGroup {
                        settings: root.settings
                        iconBase: root.iconBase
                    }
                    SettingsGroup {
                        objectName: "settingsUsage"
                        title: "本月用量"

                        SettingsNote {
                            objectName: "usageMeetings"
                            text: root.settings.usageMeetings
                            color: Tokens.text
                            font.pixelSize: 13
                            Layout.fillWidth: true
                        }
                        SettingsNote {
                            objectName: "usageTokens"
                            text: root.settings.usageTokens
                            color: Tokens.text
                            font.pixelSize: 13
                            Layout.fillWidth: true
                        }
                        SettingsNote {
                            objectName: "usageTraffic"
                            text: root.settings.usageTraffic
                            color: Tokens.text
                            font.pixelSize: 13
                            Layout.fillWidth: true
                        }
                        SettingsNote {
                            text: "按百炼 Qwen 单价（输入 6 元/百万、输出 4.5 元/百万）估算；听悟会议只统计时长/流量"
                            Layout.fillWidth: true
                        }
                    }
                    SettingsAppearanceGroup {
                        settings: root.settings
                    }
                    SettingsGroup {
                        title: "说话人识别"

                        VoiceprintSection {
                            section: root.settings.voiceprints
                            Layout.fillWidth: true
                        }
                    }
                    SettingsHotwordGroup {
                        settings: root.settings
                        iconBase: root.iconBase
                    }
                }
            }

            // Foot
            Rectangle {
                color: Tokens.hairline
                implicitHeight: 1
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 6
                Layout.fillWidth: true

                IconImage {
                    source: root.iconBase + (root.settings.footerMessage.length === 0 ? "cloud.svg" : "info.svg")
                    color: foot.color
                    sourceSize.width: 16
                    sourceSize.height: 16
                }
                Label {
                    id: foot

                    objectName: "settingsFooter"
                    text: root.settings.footerMessage.length === 0 ? "修改会在关闭时自动保存并生效" : root.settings.footerMessage
                    color: root.settings.footerMessage.length === 0 ? Tokens.faint : root.settings.footerOk ? Tokens.selfGreen : Tokens.warning
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                HistoryTextButton {
                    objectName: "settingsDone"
                    text: "完成"
                    accent: true
                    onClicked: root.settings.closeAndSave()
                }
            }
        }
    }
}
