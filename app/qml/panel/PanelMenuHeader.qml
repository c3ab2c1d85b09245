import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// A header of the panel's menu; not selectable.
Label {
    leftPadding: 12
    topPadding: 8
    bottomPadding: 2
    color: Tokens.faint
    font.pixelSize: 11
    font.weight: Font.DemiBold
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
