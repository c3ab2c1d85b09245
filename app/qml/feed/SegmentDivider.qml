import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// A segment marker in the feed: a hairline, a bookmark icon, the title, a hairline.
Item {
    id: divider

    property string text

    implicitHeight: 30

    Accessible.role: Accessible.ListItem
    Accessible.name: "分段：" + text

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 8

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Tokens.hairline
        }
        PanelIcon {
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            name: "bookmark"
            color: Tokens.accent
        }
        Label {
            Layout.maximumWidth: divider.width * 0.6
            text: divider.text
            color: Tokens.muted
            font.pixelSize: 12
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Tokens.hairline
        }
    }
}
