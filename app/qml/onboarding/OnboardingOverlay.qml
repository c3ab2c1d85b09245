import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl
import QtQuick.Layouts
import Parlivo

// The first-run guide over the whole live panel: three steps and the three rights with their
// grant buttons. "开始使用" emits done(); the overlay itself stores nothing.
Item {
    id: root

    signal done

    property OnboardingState rights: OnboardingState {}

    objectName: "onboardingOverlay"

    Component.onCompleted: rights.shown()

    Rectangle {
        objectName: "onboardingScrim"
        anchors.fill: parent
        color: ThemeFlag.light ? "#590F172A" : "#A6000000"

        // The scrim takes every press: the panel behind stays untouched.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }
    }

    Rectangle {
        id: card

        objectName: "onboardingCard"
        width: Math.min(380, root.width - 24)
        height: Math.min(column.implicitHeight + 36, root.height - 24)
        anchors.centerIn: parent
        radius: 14
        color: Tokens.surface
        border.width: 1
        border.color: Tokens.hairline
        clip: true

        Accessible.role: Accessible.Pane
        Accessible.name: "使用引导"

        Flickable {
            anchors.fill: parent
            anchors.margins: 18
            contentHeight: column.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            ColumnLayout {
                id: column

                width: parent.width
                spacing: 10

                RowLayout {
                    spacing: 10

                    Image {
                        source: IconImages.asset("logo_mark")
                        sourceSize.width: 28
                        sourceSize.height: 28
                        Layout.preferredWidth: 28
                        Layout.preferredHeight: 28
                    }
                    Label {
                        text: "欢迎使用 Parlivo"
                        color: Tokens.text
                        font.pixelSize: 17
                        font.weight: Font.Bold
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                }
                SettingsNote {
                    text: "给任何会议加实时字幕与 AI 纪要。三步开始："
                    color: Tokens.text
                    font.pixelSize: 13
                    Layout.fillWidth: true
                }
                SettingsNote {
                    text: "· 授权麦克风与屏幕录制（只需一次）"
                    color: Tokens.text
                    font.pixelSize: 13
                    Layout.fillWidth: true
                }

                Repeater {
                    model: [{
                            "icon": "mic",
                            "text": "麦克风（转写“我”的声音）",
                            "right": "mic"
                        }, {
                            "icon": "wave",
                            "text": "屏幕与系统音频（转写“对方”）",
                            "right": "screen"
                        }, {
                            "icon": "bell",
                            "text": "通知（异常时右上角提醒，可选）",
                            "right": "notif"
                        }]

                    // Placed by hand rather than by a RowLayout: the wrapped text's height follows
                    // its width at once, so a row whose state changes keeps its parts inside it.
                    Item {
                        id: row

                        required property var modelData

                        readonly property bool granted: modelData.right === "mic" ? root.rights.micOk : modelData.right === "screen" ? root.rights.screenOk : root.rights.notifOk

                        objectName: "permissionRow"
                        implicitHeight: Math.max(rowText.height, cell.height, rowIcon.height)
                        Layout.fillWidth: true
                        Layout.leftMargin: 12

                        IconImage {
                            id: rowIcon

                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            height: 16
                            source: IconImages.url(row.modelData.icon)
                            color: row.granted ? Tokens.selfGreen : Tokens.warning
                            sourceSize.width: 16
                            sourceSize.height: 16
                        }
                        Label {
                            id: rowText

                            anchors.left: rowIcon.right
                            anchors.leftMargin: 8
                            anchors.right: cell.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.modelData.text
                            color: Tokens.text
                            font.pixelSize: 13
                            wrapMode: Text.Wrap
                            verticalAlignment: Text.AlignVCenter
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        // One cell for either state, as wide as its content.
                        Item {
                            id: cell

                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: row.granted ? grantedLabel.implicitWidth : grantButton.implicitWidth
                            height: row.granted ? grantedLabel.implicitHeight : grantButton.implicitHeight

                            Label {
                                id: grantedLabel

                                visible: row.granted
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                text: "已授权"
                                color: Tokens.selfGreen
                                font.pixelSize: 12
                                Accessible.role: Accessible.StaticText
                                Accessible.name: row.modelData.text + " 已授权"
                            }
                            SettingsButton {
                                id: grantButton

                                objectName: "grant_" + row.modelData.right
                                visible: !row.granted
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                text: "去授权"
                                Accessible.name: "去授权 " + row.modelData.text
                                onClicked: {
                                    if (row.modelData.right === "mic")
                                        root.rights.grantMic();
                                    else if (row.modelData.right === "screen")
                                        root.rights.grantScreen();
                                    else
                                        root.rights.grantNotif();
                                }
                            }
                        }
                    }
                }

                Repeater {
                    model: ["选择通道「我 / 对方」，点「开始」；字幕窗口会一直在最上层", "输入 / 可以用 AI 生成纪要、待办；截图和图片也能交给 AI", "历史、声纹与截图都保存在本机；音频只用于识别"]

                    SettingsNote {
                        required property string modelData

                        text: "· " + modelData
                        color: Tokens.text
                        font.pixelSize: 13
                        Layout.fillWidth: true
                    }
                }

                SettingsButton {
                    objectName: "onboardingStart"
                    text: "开始使用"
                    accent: true
                    centered: true
                    implicitHeight: 36
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    onClicked: root.done()
                }
                SettingsNote {
                    text: "之后可在 ⋯ → 使用引导 再看一次"
                    color: Tokens.faint
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
            }
        }
    }
}
