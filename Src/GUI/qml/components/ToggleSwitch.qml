import QtQuick
import "../Palette.js" as Palette

// The on/off switch of the settings pages: a pill with a sliding knob.
// Pages bind `checked` and react in onCheckedChanged; a click inverts it.
Rectangle {
    id: root
    objectName: "root"

    property bool checked: false
    // Replaces the item's own `enabled`: false only makes the switch ignore
    // clicks; it neither greys it out nor disables anything else.
    property alias enabled: mouseArea.enabled

    // False while the switch is being created, so the value it receives
    // then is shown at once instead of sliding in.
    property bool animated: false

    width: 50
    height: 24
    radius: Palette.radiusSwitch
    color: root.checked ? Palette.accent : Palette.off

    Behavior on color {
        enabled: root.animated
        ColorAnimation { duration: 200 }
    }

    Rectangle {
        id: handle
        objectName: "handle"
        width: 18
        height: 18
        radius: width / 2
        color: Palette.card
        anchors.verticalCenter: parent.verticalCenter
        x: root.checked ? root.width - width - 3 : 3

        Behavior on x {
            enabled: root.animated
            NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
        }
    }

    MouseArea {
        id: mouseArea
        objectName: "mouseArea"
        anchors.fill: parent
        onClicked: root.checked = !root.checked
    }

    Component.onCompleted: animated = true
}
