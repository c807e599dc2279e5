import QtQuick
import QtQuick.Controls
import "../Palette.js" as Palette

// A button of a choice among a few (a period, a ranking, a month): the
// accent with white text while `chosen`, white otherwise, with a grey frame
// when `framed`. The text is plain text.
Button {
    id: root
    objectName: "root"

    property bool chosen: false
    property bool framed: false
    property real cornerRadius: Palette.radiusField

    implicitHeight: 36

    background: Rectangle {
        radius: root.cornerRadius
        color: root.chosen ? Palette.accent : Palette.card
        border.width: root.framed && !root.chosen ? 1 : 0
        border.color: Palette.off
    }
    contentItem: Text {
        text: root.text
        textFormat: Text.PlainText
        font.pixelSize: Palette.fontBody
        color: root.chosen ? Palette.textOnAccent : Palette.textMain
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
