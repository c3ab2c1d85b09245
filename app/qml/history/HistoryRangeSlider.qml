import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// The session view's time range: two handles over the session's length. To assistive
// technology the range reads its two times as its description and holds one slider per handle
// (milliseconds, with increase and decrease actions), each with its time as the description.
RangeSlider {
    id: slider

    required property HistoryPanelState history
    // A step of the handles' increase and decrease actions.
    readonly property real accessibleStep: Math.max(1000, to / 20)

    objectName: "historyRangeSlider"
    from: 0
    to: Math.max(1, slider.history.maxTimeMs)
    stepSize: 0
    first.value: slider.history.rangeStart
    second.value: slider.history.rangeEnd
    Accessible.name: "时间范围"
    Accessible.description: slider.history.rangeLabel
    first.onMoved: slider.history.setRange(first.value, second.value)
    second.onMoved: slider.history.setRange(first.value, second.value)
    implicitHeight: 22

    background: Rectangle {
        x: slider.leftPadding
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        width: slider.availableWidth
        height: 4
        radius: 2
        color: Tokens.border

        Rectangle {
            x: slider.first.visualPosition * parent.width
            width: (slider.second.visualPosition - slider.first.visualPosition) * parent.width
            height: parent.height
            radius: 2
            color: Tokens.accent
        }
    }
    // Each handle reads as a slider of milliseconds (value, minimumValue,
    // maximumValue, stepSize), its time as its description.
    first.handle: Rectangle {
        readonly property real value: slider.first.value
        readonly property real minimumValue: slider.from
        readonly property real maximumValue: slider.second.value
        readonly property real stepSize: slider.accessibleStep

        x: slider.leftPadding + slider.first.visualPosition * (slider.availableWidth - width)
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        implicitWidth: 14
        implicitHeight: 14
        radius: 7
        color: Tokens.surface
        border.width: 2
        border.color: Tokens.accent
        Accessible.role: Accessible.Slider
        Accessible.name: "开始时间"
        Accessible.description: slider.history.rangeStartText
        Accessible.onIncreaseAction: slider.history.setRange(Math.min(value + stepSize, slider.second.value), slider.second.value)
        Accessible.onDecreaseAction: slider.history.setRange(Math.max(value - stepSize, slider.from), slider.second.value)
    }
    second.handle: Rectangle {
        readonly property real value: slider.second.value
        readonly property real minimumValue: slider.first.value
        readonly property real maximumValue: slider.to
        readonly property real stepSize: slider.accessibleStep

        x: slider.leftPadding + slider.second.visualPosition * (slider.availableWidth - width)
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        implicitWidth: 14
        implicitHeight: 14
        radius: 7
        color: Tokens.surface
        border.width: 2
        border.color: Tokens.accent
        Accessible.role: Accessible.Slider
        Accessible.name: "结束时间"
        Accessible.description: slider.history.rangeEndText
        Accessible.onIncreaseAction: slider.history.setRange(slider.first.value, Math.min(value + stepSize, slider.to))
        Accessible.onDecreaseAction: slider.history.setRange(slider.first.value, Math.max(value - stepSize, slider.first.value))
    }
}
