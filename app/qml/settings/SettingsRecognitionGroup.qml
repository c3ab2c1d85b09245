import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// "识别与翻译": the source language, the translation target, the output level with the speaker
// separation, and the idle pause. The first three change the panel's state only.
SettingsGroup {
    id: group

    required property SettingsPanelState settings

    objectName: "settingsRecognition"
    title: "识别与翻译"

    SettingsNote {
        text: "默认语言"
        color: Tokens.text
        font.pixelSize: 13
    }
    SettingsCombo {
        objectName: "sourceLanguageCombo"
        name: "默认语言"
        model: group.settings.sourceOptions
        shownIndex: group.settings.sourceIndex
        onChosen: code => group.settings.chooseSource(code)
        Layout.fillWidth: true
    }
    SettingsNote {
        text: "确定会议所用的语言后，识别会更精确；多人混说或不确定时选「多语种自由说」"
        Layout.fillWidth: true
    }

    SettingsNote {
        text: "翻译目标语言"
        color: Tokens.text
        font.pixelSize: 13
    }
    SettingsCombo {
        objectName: "translationTargetCombo"
        name: "翻译目标语言"
        model: group.settings.targetOptions
        shownIndex: group.settings.targetIndex
        onChosen: code => group.settings.chooseTarget(code)
        Layout.fillWidth: true
    }

    SettingsNote {
        text: "输出级别"
        color: Tokens.text
        font.pixelSize: 13
    }
    Flow {
        spacing: 6
        Layout.fillWidth: true

        SettingsChoice {
            objectName: "levelFinalOnly"
            text: "仅整句"
            chosen: group.settings.outputLevel === 1
            onClicked: group.settings.chooseOutputLevel(1)
        }
        SettingsChoice {
            objectName: "levelPartial"
            text: "含半句"
            chosen: group.settings.outputLevel === 2
            onClicked: group.settings.chooseOutputLevel(2)
        }
        SettingsCheck {
            objectName: "diarizationChoice"
            text: "说话人分离"
            chosen: group.settings.diarization
            onClicked: group.settings.toggleDiarization()
        }
    }

    SettingsNote {
        text: "无人说话时暂停识别（省流量）"
        color: Tokens.text
        font.pixelSize: 13
    }
    Flow {
        spacing: 6
        Layout.fillWidth: true

        SettingsChoice {
            objectName: "pauseIdleOn"
            text: "开"
            chosen: group.settings.pauseIdle
            onClicked: group.settings.choosePauseIdle(true)
        }
        SettingsChoice {
            objectName: "pauseIdleOff"
            text: "关"
            chosen: !group.settings.pauseIdle
            onClicked: group.settings.choosePauseIdle(false)
        }
    }
}
