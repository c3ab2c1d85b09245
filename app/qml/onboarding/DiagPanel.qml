import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// The diagnostics section: the current input level of both channels, as a bar and a number
// with three decimals, and the note on the recognition input.
ColumnLayout {
    id: root

    property alias audio: state.audio
    readonly property DiagPanelState levels: state

    objectName: "diagPanel"
    spacing: 6

    component LevelRow: RowLayout {
        id: row

        property string label
        property string valueText
        property real fill
        property color barColor

        spacing: 8
        Layout.fillWidth: true

        Label {
            text: row.label
            color: Tokens.muted
            font.family: "monospace"
            font.pixelSize: 12
            Layout.preferredWidth: 118
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            implicitHeight: 6
            radius: 3
            color: Tokens.hairline
            Layout.fillWidth: true

            Rectangle {
                width: parent.width * row.fill
                height: parent.height
                radius: 3
                color: row.barColor
            }
        }
        Label {
            text: row.valueText
            color: Tokens.text
            font.family: "monospace"
            font.pixelSize: 12
            horizontalAlignment: Text.AlignRight
            Layout.preferredWidth: 44
            Accessible.role: Accessible.StaticText
            Accessible.name: row.label + " " + text
        }
    }

    DiagPanelState {
        id: state
    }

    LevelRow {
        objectName: "diagMicRow"
        label: "我 · 麦克风"
        valueText: state.micText
        fill: state.micFill
        barColor: ThemeFlag.light ? "#0E9F6E" : "#34D399"
    }
    LevelRow {
        objectName: "diagSystemRow"
        label: "对方 · 系统声音"
        valueText: state.systemText
        fill: state.systemFill
        barColor: ThemeFlag.light ? "#3B6FE0" : "#93B4FF"
    }
    Label {
        text: "识别输入 16 kHz · 单声道（采集后本地降混/重采样，双路各自独立任务）"
        color: Tokens.faint
        font.family: "monospace"
        font.pixelSize: 10
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
