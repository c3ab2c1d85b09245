import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl
import QtQuick.Layouts
import Parlivo

// "浏览器扩展": the connection state, copying the pairing text, and the one-tap pairing.
SettingsGroup {
    id: group

    required property SettingsPanelState settings
    property string iconBase

    readonly property bool connected: settings.bridgeStatus === "connected"

    objectName: "settingsBridge"
    title: "浏览器扩展"

    RowLayout {
        spacing: 6
        Layout.fillWidth: true

        IconImage {
            visible: group.settings.bridgeStatus !== "starting"
            source: group.iconBase + (group.connected ? "link.svg" : "link_off.svg")
            color: group.connected ? Tokens.selfGreen : Tokens.faint
            sourceSize.width: 16
            sourceSize.height: 16
        }
        Label {
            objectName: "bridgeStatus"
            text: group.settings.bridgeStatusText
            color: group.connected ? Tokens.selfGreen : Tokens.muted
            font.pixelSize: 13
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        HistoryIconButton {
            objectName: "copyPairing"
            name: "复制连接串"
            iconName: "copy"
            enabled: group.settings.canPair
            opacity: enabled ? 1 : 0.45
            onClicked: group.settings.copyPairing()
        }
    }
    SettingsButton {
        objectName: "pairButton"
        text: "一键配对"
        iconName: "globe"
        enabled: group.settings.canPair
        onClicked: group.settings.openPairing()
        Layout.alignment: Qt.AlignLeft
    }
    SettingsNote {
        text: "连接后开始转写时，会自动在会议聊天发一次转写公告。"
        Layout.fillWidth: true
    }
}
