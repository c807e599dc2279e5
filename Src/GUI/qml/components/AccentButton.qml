import QtQuick
import QtQuick.Controls
import "../Palette.js" as Palette

// The window's button: white text on the accent, darker while held down and
// grey while disabled.
// `light` makes it the light variant (main text on the light accent) and
// `hoverTint` lightens it under the pointer. The text is plain text.
Button {
    id: root
    objectName: "root"

    property bool light: false
    property bool hoverTint: false

    topInset: 0
    bottomInset: 0
    font.pixelSize: Palette.fontBody

    contentItem: Text {
        objectName: "label"
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        color: root.light ? Palette.textMain : Palette.textOnAccent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        objectName: "background"
        implicitHeight: 40
        radius: Palette.radiusField
        color: !root.enabled ? Palette.off
             : root.down ? Palette.accentPressed
             : root.hoverTint && root.hovered ? Palette.accentHover
             : root.light ? Palette.accentLight : Palette.accent
    }
}
