import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// A small explanatory line of the settings screens, wrapped.
Label {
    color: Tokens.muted
    font.pixelSize: 12
    wrapMode: Text.Wrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
