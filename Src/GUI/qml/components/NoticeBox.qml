import QtQuick
import "../Palette.js" as Palette

// A page's word that what it should show is not there yet (a record that
// could not be read): a tinted box with the wrapped text, plain; hidden
// while `text` is empty.
Rectangle {
    id: root

    property alias text: label.text

    visible: text.length > 0
    implicitHeight: label.implicitHeight + 20
    radius: Palette.radiusField
    color: Palette.accentTint
    border.width: 1
    border.color: Palette.accentTintBorder

    Text {
        id: label
        objectName: "noticeText"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 10
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: Palette.fontBody
        color: Palette.accentInk
    }
}
