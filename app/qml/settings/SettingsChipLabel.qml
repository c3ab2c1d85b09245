import QtQuick
import Parlivo

// The text of a choice chip: accent and bold while chosen.
Text {
    property bool chosen: false

    font.pixelSize: 13
    font.weight: chosen ? Font.DemiBold : Font.Normal
    color: chosen ? Tokens.accent : Tokens.muted
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    elide: Text.ElideRight
}
