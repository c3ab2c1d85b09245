import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// The root screen: owns the theme (light or dark from the appearance setting and the system)
// and shows the home screen in the main window, whose background stays transparent.
Page {
    id: root

    required property ParlivoAppState appState

    // What the home screen receives: the current mode and the way to change it.
    readonly property int mode: appState.mode
    function onMode(newMode) {
        appState._setMode(newMode);
    }

    readonly property bool lightTheme: appState.light
    property color canvasColor: appState.canvasColor
    property color inkColor: Tokens.text
    property color glassColor: lightTheme ? "#F5F8F9FC" : "#CC1A1E28"
    property color hairlineColor: Tokens.hairline

    Behavior on canvasColor {
        ColorAnimation {
            duration: root.appState.themeAnimationMs
        }
    }
    Behavior on inkColor {
        ColorAnimation {
            duration: root.appState.themeAnimationMs
        }
    }
    Behavior on glassColor {
        ColorAnimation {
            duration: root.appState.themeAnimationMs
        }
    }
    Behavior on hairlineColor {
        ColorAnimation {
            duration: root.appState.themeAnimationMs
        }
    }

    objectName: "parlivoApp"
    anchors.fill: parent
    title: "Parlivo"
    locale: Qt.locale("en_US")
    // The panel draws its own tinted background over the transparent window.
    background: null

    palette.window: canvasColor
    palette.base: canvasColor
    palette.windowText: inkColor
    palette.text: inkColor
    palette.buttonText: inkColor
    palette.button: Tokens.surface
    palette.highlight: Tokens.accent
    palette.highlightedText: canvasColor
    palette.placeholderText: Tokens.faint
    palette.mid: Tokens.border

    Component.onCompleted: appState.attach()

    // Home: the panel that the live caption screen fills.
    Rectangle {
        id: home

        objectName: "homePanel"
        anchors.fill: parent
        radius: 14
        color: root.glassColor
        border.width: 1
        border.color: root.hairlineColor
        clip: true

        Label {
            objectName: "homeTitle"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.topMargin: 12
            text: root.title
            color: root.inkColor
            font.pixelSize: 15
            font.weight: Font.Bold
            elide: Text.ElideRight
        }
    }
}
