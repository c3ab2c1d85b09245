import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl
import QtQuick.Layouts
import Parlivo

// The speaker editor's form, inside a rounded frame in the speaker's colour: the avatar (a tap
// picks a stored name), the name field, "取消" and "完成"; the turn's text; the colour swatches;
// and the enrol button for a labelled line of the system audio.
Rectangle {
    id: root

    required property SpeakerEditorState editor

    objectName: "speakerEditor"
    radius: 12
    color: Qt.rgba(editor.color.r, editor.color.g, editor.color.b, 0.06)
    border.width: 1.5
    border.color: Qt.rgba(editor.color.r, editor.color.g, editor.color.b, 0.55)
    implicitHeight: form.implicitHeight + 20

    Component.onCompleted: editor.attachView(root)

    Connections {
        target: root.editor

        function onFocusName() {
            nameField.forceActiveFocus();
        }
    }

    ColumnLayout {
        id: form

        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        RowLayout {
            spacing: 6
            Layout.fillWidth: true

            Rectangle {
                objectName: "speakerAvatar"
                implicitWidth: 32
                implicitHeight: 32
                radius: 8
                color: Qt.rgba(root.editor.color.r, root.editor.color.g, root.editor.color.b, 0.18)

                Accessible.role: Accessible.Button
                Accessible.name: "选择已记住的人"
                Accessible.onPressAction: root.editor.pickExisting()

                Text {
                    anchors.centerIn: parent
                    text: root.editor.avatar
                    color: root.editor.color
                    font.pixelSize: 15
                    font.weight: Font.Bold
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: root.editor.isSelf ? Qt.ArrowCursor : Qt.PointingHandCursor
                    onClicked: root.editor.pickExisting()
                }
            }
            SettingsField {
                id: nameField

                objectName: "speakerNameField"
                name: "说话人名称"
                placeholderText: "说话人名称"
                text: root.editor.nameText
                readOnly: root.editor.isSelf
                Layout.fillWidth: true
                onTextChanged: root.editor.nameText = text
                // Enter applies the name as "完成" does.
                onAccepted: root.editor.save()
                Component.onCompleted: if (!root.editor.isSelf)
                    forceActiveFocus()
            }
            HistoryTextButton {
                objectName: "speakerEditorCancel"
                text: "取消"
                onClicked: root.editor.cancel()
            }
            HistoryTextButton {
                objectName: "speakerEditorDone"
                text: "完成"
                accent: true
                onClicked: root.editor.save()
            }
        }

        TextArea {
            id: content

            readonly property real lineHeight: metrics.lineSpacing

            objectName: "speakerContentField"
            text: root.editor.contentText
            placeholderText: "说话内容（可编辑修正）"
            placeholderTextColor: Tokens.faint
            color: Tokens.text
            font.pixelSize: 13
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            leftPadding: 8
            rightPadding: 8
            topPadding: 6
            bottomPadding: 6
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(Math.max(contentHeight, lineHeight), 6 * lineHeight) + topPadding + bottomPadding
            onTextChanged: root.editor.contentText = text
            Accessible.name: "说话内容（可编辑修正）"

            FontMetrics {
                id: metrics

                font: content.font
            }
            background: Rectangle {
                radius: 8
                color: Tokens.codeBackground
                border.width: 1
                border.color: content.activeFocus ? Tokens.accent : Tokens.border
            }
        }

        Flow {
            visible: !root.editor.isSelf
            spacing: 6
            Layout.fillWidth: true

            Repeater {
                model: root.editor.swatches

                Rectangle {
                    id: swatch

                    required property var modelData
                    required property int index

                    objectName: "colorSwatch"
                    implicitWidth: 20
                    implicitHeight: 20
                    radius: 5
                    color: modelData.color
                    border.width: modelData.current ? 3 : 1
                    border.color: modelData.current ? Tokens.text : Tokens.border

                    Accessible.role: Accessible.RadioButton
                    Accessible.name: "颜色 " + modelData.name
                    Accessible.checkable: true
                    Accessible.checked: modelData.current
                    Accessible.onPressAction: root.editor.chooseColor(index)

                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.editor.chooseColor(swatch.index)
                    }
                }
            }
        }

        SettingsButton {
            objectName: "speakerEnrol"
            visible: root.editor.showEnrol
            text: root.editor.enrolLabel
            iconName: "person_add"
            enabled: !root.editor.busy
            onClicked: root.editor.enrol()
            Layout.fillWidth: true
        }
        SettingsNote {
            objectName: "speakerEnrolNote"
            visible: root.editor.showEnrol && text.length > 0
            text: root.editor.enrolNote
            color: Tokens.warning
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            Layout.fillWidth: true
        }
    }
}
