import QtQuick
import "../Palette.js" as Palette

// One figure of a statistics page: the value large and coloured, a caption
// under it and an optional third line. Pages format every value themselves.
// Every line stays inside the card: a figure wider than the card (a narrow
// window, a large total) is drawn smaller, down to the caption's size, and
// only then cut short.
Rectangle {
    id: root
    objectName: "root"

    property string title: ""
    property string value: "0"
    property string subtitle: ""
    property color valueColor: Palette.accent
    // The room kept free on either side of the lines.
    readonly property int inset: 8
    readonly property real lineRoom: Math.max(0, width - 2 * inset)

    width: 120
    height: 100
    color: Palette.card
    radius: Palette.radiusCard
    border.width: 0

    // Hover lifts and layout moves both slide.
    Behavior on y {
        NumberAnimation { duration: 150 }
    }

    Rectangle {
        id: shadowEffect
        objectName: "shadowEffect"
        z: -1
        anchors.fill: parent
        anchors.topMargin: 5
        radius: root.radius
        color: Palette.cardShadow
        visible: false
    }

    Column {
        id: lines
        objectName: "lines"
        anchors.centerIn: parent
        spacing: 8

        Text {
            id: valueText
            objectName: "valueText"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, root.lineRoom)
            text: root.value
            textFormat: Text.PlainText
            font.pixelSize: Palette.fontDisplay
            font.bold: true
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Palette.fontSmall
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter  // a smaller figure in the middle of its line
            elide: Text.ElideRight
            color: root.valueColor
        }
        Text {
            id: titleText
            objectName: "titleText"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, root.lineRoom)
            text: root.title
            textFormat: Text.PlainText
            font.pixelSize: Palette.fontSmall
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            color: Palette.textLabel
        }
        Text {
            id: subtitleText
            objectName: "subtitleText"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, root.lineRoom)
            visible: root.subtitle !== ""
            text: root.subtitle
            textFormat: Text.PlainText
            font.pixelSize: Palette.fontTiny
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            color: Palette.textWeak
        }
    }

    MouseArea {
        id: hoverArea
        objectName: "hoverArea"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
        onEntered: {
            root.y -= 3
            shadowEffect.visible = true
        }
        onExited: {
            root.y += 3
            shadowEffect.visible = false
        }
    }
}
