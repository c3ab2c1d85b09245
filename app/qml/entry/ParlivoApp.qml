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

    // Home: the live panel.
    SubtitlePanel {
        id: home

        objectName: "homePanel"
        anchors.fill: parent
        mode: root.mode
        setMode: newMode => root.onMode(newMode)
        panelState: SubtitlePanelState {
            context: root.appState.context
        }
    }
}
