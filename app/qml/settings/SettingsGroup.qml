import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// A titled group of the settings card; the items declared inside follow the title.
ColumnLayout {
    id: group

    property string title
    default property alias content: body.data

    spacing: 8
    Layout.fillWidth: true

    Label {
        text: group.title
        visible: text.length > 0
        color: Tokens.text
        font.pixelSize: 14
        font.weight: Font.DemiBold
        Layout.fillWidth: true
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    ColumnLayout {
        id: body

        spacing: 8
        Layout.fillWidth: true
    }
}
