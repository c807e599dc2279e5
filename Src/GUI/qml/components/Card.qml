import QtQuick
import "../Palette.js" as Palette

// The white card of the pages: a rounded face with the soft shadow drawn
// 2 px lower behind it. What a page puts inside is drawn above the face;
// the page lays it out itself (usually a layout filling the card with the
// card's margins).
Item {
    id: root
    objectName: "root"

    property real radius: Palette.radiusCard
    property color color: Palette.card
    // The face's outline, none unless a page sets its width.
    property alias border: face.border
    // A card set on another card, or flat on the page, goes without.
    property bool shadow: true
    property color shadowColor: Palette.cardShadow
    property real shadowOpacity: Palette.cardShadowOpacity

    Rectangle {
        id: cardShadow
        objectName: "cardShadow"
        visible: root.shadow
        y: 2
        width: root.width
        height: root.height
        radius: root.radius
        color: root.shadowColor
        opacity: root.shadowOpacity
    }

    Rectangle {
        id: face
        objectName: "cardBackground"
        anchors.fill: parent
        radius: root.radius
        color: root.color
    }
}
