import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// The status pill: a capsule with a 6 px dot and the text, both in the kind's colour (a faint
// dot and muted text for `none`). The dot of a live pill pulses (1.0 → 0.35 → 1.0, 1.4 s each
// way) for as long as the kind stays live, without the window drawing again (FadingMark).
Rectangle {
    id: pill

    property string text
    property int kind: PillKind.None
    property string hint: "当前状态；出现异常时这里会变成橙色"
    property SubtitlePanelState panel
    readonly property color tone: kind === PillKind.Live ? Tokens.selfGreen : (kind === PillKind.Warn ? Tokens.warning : Tokens.muted)
    readonly property color dotTone: kind === PillKind.None ? Tokens.faint : tone
    readonly property bool pulsing: dot.running

    objectName: "statusPill"
    implicitHeight: 26
    implicitWidth: 6 + 6 + label.implicitWidth + 20
    radius: height / 2
    color: kind === PillKind.None ? Tokens.hairline : Qt.rgba(tone.r, tone.g, tone.b, 0.12)
    border.width: 1
    border.color: kind === PillKind.None ? Tokens.border : Qt.rgba(tone.r, tone.g, tone.b, 0.3)

    Row {
        id: row

        anchors.centerIn: parent
        spacing: 6

        FadingMark {
            id: dot

            objectName: "statusPillDot"
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: pill.dotTone
            fadeFrom: 1.0
            fadeTo: 0.35
            fadeMs: 1400
            easing: Easing.InOutSine
            running: pill.kind === PillKind.Live
        }
        Label {
            id: label

            objectName: "statusPillText"
            anchors.verticalCenter: parent.verticalCenter
            text: pill.text
            color: pill.tone
            font.pixelSize: 12
            font.weight: Font.Medium
            Accessible.role: Accessible.StaticText
            Accessible.name: "状态：" + pill.text
        }
    }

    HoverHandler {
        id: hover

        onHoveredChanged: {
            if (!pill.panel)
                return;
            if (hovered)
                pill.panel.setHover(pill.hint);
            else
                pill.panel.clearHover(pill.hint);
        }
    }
    ToolTip.visible: hover.hovered
    ToolTip.text: pill.text
    ToolTip.delay: 500
}
