import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// "内容与推送": the custom prompt and the webhook address, written when the panel closes.
SettingsGroup {
    id: group

    required property SettingsPanelState settings

    objectName: "settingsContent"
    title: "内容与推送"

    SettingsNote {
        text: "自定义提示词（/自定义 时使用）"
        color: Tokens.text
        font.pixelSize: 13
    }
    TextArea {
        id: prompt

        readonly property real lineHeight: fontMetrics.lineSpacing

        objectName: "promptField"
        text: group.settings.promptText
        placeholderText: "例如：只输出 3 条最重要的结论，每条不超过 20 字"
        placeholderTextColor: Tokens.faint
        color: Tokens.text
        font.pixelSize: 13
        wrapMode: TextEdit.Wrap
        selectByMouse: true
        leftPadding: 10
        rightPadding: 10
        topPadding: 7
        bottomPadding: 7
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(Math.max(contentHeight, 2 * lineHeight), 6 * lineHeight) + topPadding + bottomPadding
        onTextChanged: group.settings.promptText = text
        Accessible.name: "自定义提示词（/自定义 时使用）"

        FontMetrics {
            id: fontMetrics

            font: prompt.font
        }
        background: Rectangle {
            radius: 8
            color: Tokens.codeBackground
            border.width: 1
            border.color: prompt.activeFocus ? Tokens.accent : Tokens.border
        }
    }

    SettingsNote {
        text: "推送到群（飞书 / Slack 机器人地址）"
        color: Tokens.text
        font.pixelSize: 13
    }
    SettingsField {
        objectName: "webhookField"
        name: "推送到群（飞书 / Slack 机器人地址）"
        text: group.settings.webhookText
        placeholderText: "https://open.feishu.cn/open-apis/bot/v2/hook/…"
        onTextChanged: group.settings.webhookText = text
        Layout.fillWidth: true
    }
}
