import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// A full-width band in the warning colour at 13 %: an icon and small monospaced text in the
// warning colour, then optional text actions.
Rectangle {
    id: banner

    property string iconName
    property string text
    property int maximumLineCount: 3
    property string tooltip
    default property alias actions: actionRow.data

    implicitHeight: Math.max(14, label.implicitHeight, actionRow.visible ? actionRow.implicitHeight : 0) + 12
    color: Qt.rgba(Tokens.warning.r, Tokens.warning.g, Tokens.warning.b, 0.13)

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 8

        PanelIcon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            name: banner.iconName
            color: Tokens.warning
        }
        Label {
            id: label

            Layout.fillWidth: true
            // Laid out only while shown: a hidden banner costs no text layout (nor its font).
            text: banner.visible ? banner.text : ""
            color: Tokens.warning
            font.family: "monospace"
            font.pixelSize: 11
            wrapMode: Text.Wrap
            maximumLineCount: banner.maximumLineCount
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: banner.text

            HoverHandler {
                id: hover
            }
            ToolTip.visible: hover.hovered && banner.tooltip.length > 0
            ToolTip.text: banner.tooltip
            ToolTip.delay: 500
        }
        Row {
            id: actionRow

            Layout.alignment: Qt.AlignTop
            spacing: 4
            visible: children.length > 0
        }
    }
}
