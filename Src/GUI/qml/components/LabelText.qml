import QtQuick
import "../Palette.js" as Palette

// The label style of the pages: plain text, body size, label colour. Pages
// change only what differs (a switch's label in the main text colour, a
// column header in medium weight).
Text {
    textFormat: Text.PlainText
    font.pixelSize: Palette.fontBody
    color: Palette.textLabel
}
