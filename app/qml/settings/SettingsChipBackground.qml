import QtQuick
import Parlivo

// The rounded background of a choice chip: tinted with the accent while chosen.
Rectangle {
    property bool chosen: false
    property bool down: false
    property bool hovered: false

    radius: 8
    color: chosen ? Qt.rgba(Tokens.accent.r, Tokens.accent.g, Tokens.accent.b, 0.14) : (down ? Tokens.border : hovered ? Tokens.hairline : "transparent")
    border.width: 1
    border.color: chosen ? Qt.rgba(Tokens.accent.r, Tokens.accent.g, Tokens.accent.b, 0.55) : Tokens.border
}
