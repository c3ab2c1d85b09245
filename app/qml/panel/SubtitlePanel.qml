import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// The live panel: the glass panel with the window bar and its menu, the banners, the channel
// and start/stop controls with the status pill, the diagnostics section, the caption feed or
// the empty state, the AI bar, the hint bar, the overlays and the toast; in mini mode the orb
// instead. The state object maps the live session to what is shown; this file lays it out.
Item {
    id: root

    // From the root screen: the appearance setting (`mode`) and the way to change it (the
    // root's `onMode`, called with the new mode).
    property int mode
    property var setMode: function (newMode) {}
    required property SubtitlePanelState panelState
    // The compact layout (narrower than 380): icon-only controls without the pill, the AI bar's
    // tools in the controls row, one-line banners, a lower window bar and no hint bar, so that
    // a small window keeps its captions. Items being created have no width yet: they are made
    // in the usual layout.
    readonly property bool compact: width > 0 && width < 380
    readonly property LiveSessionController controller: panelState.controller
    readonly property var screens: panelState.screens
    readonly property LivePanelExtras extras: panelState.extras
    readonly property WindowModes modes: extras ? extras.windowModes : null
    readonly property bool mini: modes !== null && modes.mini
    // The window's click-through boundary: the bottom of the top column.
    function reportTopColumn() {
        if (root.modes && !root.mini)
            root.modes.topColumnMeasured(top.mapToItem(root, 0, top.height).y);
    }

    objectName: "subtitlePanel"

    Component.onCompleted: {
        panelState.attach(root);
        panelState.setHistoryArea(historyArea);
    }

    HoverHandler {
        enabled: root.modes !== null && root.panelState.clickThrough
        onPointChanged: root.modes._onPointerHover(point.position.y)
    }

    // The orb (and its file) exists while mini mode is on.
    Loader {
        id: orbLoader

        readonly property bool ready: status === Loader.Ready

        objectName: "miniOrbLoader"
        anchors.centerIn: parent
        active: root.mini
        source: "qrc:/qt/qml/Parlivo/MiniOrb.qml"

        Binding {
            target: orbLoader.item
            when: orbLoader.ready
            property: "active"
            value: root.panelState.streaming
        }
        Binding {
            target: orbLoader.item
            when: orbLoader.ready
            property: "streaming"
            value: root.panelState.streaming
        }
        Binding {
            target: orbLoader.item
            when: orbLoader.ready
            property: "error"
            value: root.panelState.orbError
        }
        Connections {
            target: orbLoader.item
            ignoreUnknownSignals: true

            function onTapped() {
                root.modes.exitMini();
            }
            function onToggled() {
                root.panelState.primary();
            }
            function onDragStarted() {
                root.panelState.startWindowDrag();
            }
        }
    }

    Rectangle {
        id: glass

        objectName: "glass"
        anchors.fill: parent
        visible: !root.mini
        radius: 14
        color: root.panelState.glassColor
        Behavior on color {
            ColorAnimation {
                duration: 200
            }
        }
        border.width: 1
        border.color: Tokens.hairline
        clip: true

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 1
            spacing: 0

            // The top column.
            ColumnLayout {
                id: top

                objectName: "topColumn"
                Layout.fillWidth: true
                spacing: 0
                onHeightChanged: root.reportTopColumn()
                onYChanged: root.reportTopColumn()

                WindowBar {
                    id: windowBar

                    panel: root.panelState
                    compact: root.compact
                    Layout.fillWidth: true
                }
                PanelBanner {
                    objectName: "permissionBanner"
                    Layout.fillWidth: true
                    visible: root.panelState.permissionBanner.length > 0
                    iconName: "lock"
                    text: root.panelState.permissionBanner
                    tooltip: root.compact ? root.panelState.permissionBanner : ""
                    maximumLineCount: root.compact ? 1 : 3

                    BannerAction {
                        text: "授权"
                        onClicked: root.panelState.authorize()
                    }
                    BannerAction {
                        text: "设置"
                        onClicked: root.panelState.openScreenSettings()
                    }
                    BannerAction {
                        text: "访达"
                        onClicked: root.panelState.revealApp()
                    }
                }
                PanelBanner {
                    objectName: "serviceErrorBanner"
                    Layout.fillWidth: true
                    visible: root.panelState.serviceError.length > 0
                    iconName: "error"
                    text: root.panelState.serviceError
                    tooltip: root.panelState.serviceError
                    maximumLineCount: root.compact ? 1 : 3
                }
                PanelBanner {
                    objectName: "clickThroughBanner"
                    Layout.fillWidth: true
                    visible: root.panelState.clickThrough
                    iconName: "eyeOff"
                    text: root.panelState.clickThroughBanner
                    tooltip: root.compact ? root.panelState.clickThroughBanner : ""
                    maximumLineCount: root.compact ? 1 : 3
                }

                // The controls. Placed by anchors from sizes that follow the width alone, so
                // that a resize gives the same row whatever the size before it was.
                Item {
                    objectName: "controls"
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    Layout.topMargin: root.compact ? 2 : 4
                    Layout.bottomMargin: root.compact ? 6 : 10
                    implicitHeight: 36

                    Rectangle {
                        objectName: "channelSelector"
                        anchors.fill: channelRow
                        anchors.margins: -2
                        radius: 11
                        color: Tokens.hairline
                        border.width: 1
                        border.color: Tokens.hairline
                    }
                    Row {
                        id: channelRow

                        x: 2
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2

                        Repeater {
                            model: root.panelState.channelButtons

                            ChannelButton {
                                required property var modelData
                                objectName: "channel_" + modelData.tag
                                text: modelData.text
                                iconName: modelData.icon
                                hint: modelData.hint
                                selected: modelData.selected
                                compact: root.compact
                                tone: modelData.tag === "selfSpeaker" ? Tokens.selfGreen : Tokens.speakerPalette[0]
                                panel: root.panelState
                                onClicked: root.panelState.toggleChannel(modelData.tag)
                            }
                        }
                    }
                    // In the compact layout the AI bar's tools take the pill's place.
                    Loader {
                        anchors.right: primary.left
                        anchors.rightMargin: 6
                        anchors.verticalCenter: parent.verticalCenter
                        active: root.compact && aiBarLoader.active
                        visible: active
                        sourceComponent: AiToolRow {
                            objectName: "compactAiTools"
                            size: 24
                            bar: root.extras ? root.extras.aiBar : null
                            onHint: (on, text) => on ? root.panelState.setHover(text) : root.panelState.clearHover(text)
                        }
                    }
                    StatusPill {
                        anchors.right: primary.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !root.compact
                        text: root.panelState.pillText
                        kind: root.panelState.pillKind
                        panel: root.panelState
                    }
                    PrimaryButton {
                        id: primary

                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.panelState.primaryText
                        iconName: root.panelState.primaryIcon
                        hint: root.panelState.primaryHint
                        danger: root.panelState.primaryDanger
                        compact: root.compact
                        panel: root.panelState
                        onClicked: root.panelState.primary()
                    }
                }

                // The diagnostics section, its file read when it is first shown.
                Loader {
                    id: diagLoader

                    objectName: "diagSection"
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.bottomMargin: 10
                    active: root.panelState.showDiag && root.screens.diag === true
                    visible: active
                    source: "qrc:/qt/qml/Parlivo/DiagPanel.qml"

                    Binding {
                        target: diagLoader.item
                        when: diagLoader.status === Loader.Ready
                        property: "audio"
                        value: root.controller ? root.controller.audio : null
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Tokens.hairline
                visible: root.panelState.showDiag && root.screens.diag === true
            }

            // The body: the caption feed with content, else the empty state.
            Item {
                id: body

                objectName: "body"
                Layout.fillWidth: true
                Layout.fillHeight: true
                opacity: root.panelState.clickThrough ? 0.42 : 1
                enabled: !root.panelState.clickThrough

                // The feed's file (and what its tiles import) is read when content first
                // comes; each showing gets a fresh feed.
                Loader {
                    id: feedLoader

                    readonly property bool wanted: root.panelState.hasContent

                    function sync() {
                        if (wanted)
                            setSource("qrc:/qt/qml/Parlivo/SubtitleFeed.qml", {
                                    "panel": root.panelState
                                });
                        else
                            source = "";
                    }

                    objectName: "feedLoader"
                    anchors.fill: parent
                    onWantedChanged: sync()
                    Component.onCompleted: if (wanted)
                        sync()
                }
                Loader {
                    anchors.fill: parent
                    active: !root.panelState.hasContent
                    sourceComponent: EmptyState {
                        panel: root.panelState
                    }
                }
            }

            Loader {
                id: aiBarLoader

                // The hint of the AI bar's control under the pointer goes to the hint bar.
                property string shownHint: ""

                objectName: "aiBarLoader"
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.bottomMargin: root.compact ? 6 : 8
                active: !root.panelState.clickThrough && root.screens.aiBar === true && root.extras !== null
                visible: active
                sourceComponent: AiBar {
                    bar: root.extras.aiBar
                    toolsShown: !root.compact
                    onHoverHintChanged: {
                        if (hoverHint.length > 0)
                            root.panelState.setHover(hoverHint);
                        else if (aiBarLoader.shownHint.length > 0)
                            root.panelState.clearHover(aiBarLoader.shownHint);
                        aiBarLoader.shownHint = hoverHint;
                    }
                }
            }
            // The compact layout leaves the hint bar out, so that a low window keeps its captions.
            HintBar {
                Layout.fillWidth: true
                visible: !root.panelState.clickThrough && !root.compact
                panel: root.panelState
            }
        }

        // The overlays, each over the whole panel while shown.
        Loader {
            id: settingsOverlay

            readonly property bool wanted: root.panelState.showSettings && root.screens.settings === true && root.controller !== null

            // Each opening gets a fresh state; its close (after the save) hides the overlay.
            function sync() {
                if (!wanted) {
                    source = "";
                    return;
                }
                const settings = SettingsOpener.openFromPanel(root.panelState, root.mode, newMode => root.setMode(newMode), () => root.panelState.showSettings = false);
                setSource("qrc:/qt/qml/Parlivo/SettingsPanel.qml", {
                        "settings": settings
                    });
            }

            objectName: "settingsOverlay"
            anchors.fill: parent
            onWantedChanged: sync()
            Component.onCompleted: if (wanted)
                sync()
        }
        // The guide's file is read when the guide is shown.
        Loader {
            id: onboardingLoader

            objectName: "onboardingOverlay"
            anchors.fill: parent
            active: root.panelState.showOnboarding && root.screens.onboarding === true
            source: "qrc:/qt/qml/Parlivo/OnboardingOverlay.qml"

            Connections {
                target: onboardingLoader.item
                ignoreUnknownSignals: true

                function onDone() {
                    root.controller.finishOnboarding();
                }
            }
        }
        // The state opens the history panel over this area while it is shown.
        Item {
            id: historyArea

            objectName: "historyOverlay"
            anchors.fill: parent
            visible: root.panelState.showHistory
        }
        PanelToast {
            panel: root.panelState
        }
    }
}
