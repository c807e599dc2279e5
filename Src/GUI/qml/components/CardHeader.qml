import QtQuick
import QtQuick.Layouts
import "../Palette.js" as Palette

// The heading of a card: an emoji icon and the card's title in medium
// weight, side by side. The divider under it is the page's.
RowLayout {
    id: root
    objectName: "root"

    property string icon: ""
    property string title: ""
    property int size: Palette.fontHeading

    spacing: 8

    Text {
        objectName: "cardIcon"
        text: root.icon
        textFormat: Text.PlainText
        font.pixelSize: root.size
    }
    Text {
        objectName: "cardTitle"
        text: root.title
        textFormat: Text.PlainText
        font.pixelSize: root.size
        font.weight: Font.Medium
        color: Palette.textMain
    }
}
