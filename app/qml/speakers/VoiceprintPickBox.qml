import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl
import QtQuick.Layouts
import Parlivo

// "选择已记住的人": the stored voiceprints in a scrolling list; a tap on a row closes with its
// name, "取消" with nothing.
DialogBox {
    id: box

    property var voiceprints: []

    objectName: "voiceprintPickBox"
    title: "选择已记住的人"
    implicitWidth: 340

    ListView {
        id: list

        objectName: "voiceprintPickList"
        clip: true
        model: box.voiceprints
        spacing: 2
        Layout.preferredWidth: 300
        Layout.preferredHeight: 320
        Layout.alignment: Qt.AlignHCenter
        Accessible.role: Accessible.List
        Accessible.name: "已记住的人"

        delegate: ItemDelegate {
            id: row

            required property var modelData

            objectName: "voiceprintPickRow"
            width: ListView.view.width
            Accessible.role: Accessible.ListItem
            Accessible.name: modelData.name
            Accessible.onPressAction: clicked()
            onClicked: box.dialog.done(row.modelData.name)

            contentItem: RowLayout {
                spacing: 8

                IconImage {
                    source: "qrc:/qt/qml/Parlivo/assets/icons/wave.svg"
                    color: Tokens.accent
                    sourceSize.width: 16
                    sourceSize.height: 16
                }
                ColumnLayout {
                    spacing: 1
                    Layout.fillWidth: true

                    Label {
                        text: row.modelData.name
                        color: Tokens.text
                        font.pixelSize: 13
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label {
                        visible: row.modelData.groupsLine.length > 0
                        text: row.modelData.groupsLine
                        color: Tokens.muted
                        font.pixelSize: 11
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    actions: [
        HistoryTextButton {
            text: "取消"
            onClicked: box.dialog.done()
        }
    ]
}
