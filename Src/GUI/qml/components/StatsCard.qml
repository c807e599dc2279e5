import QtQuick

// One figure of a statistics page: the value large and coloured, a caption
// under it and an optional third line. Pages format every value themselves.
Rectangle {
    id: root
    objectName: "root"

    property string title: ""
    property string value: "0"
    property string subtitle: ""
    property color valueColor: "#e8a798"

    width: 120
    height: 100
    color: "#ffffff"
    radius: 8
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
        color: "#10000000"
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
            text: root.value
            textFormat: Text.PlainText
            font.pixelSize: 28
            font.bold: true
            color: root.valueColor
        }
        Text {
            id: titleText
            objectName: "titleText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.title
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: "#666666"
        }
        Text {
            id: subtitleText
            objectName: "subtitleText"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.subtitle !== ""
            text: root.subtitle
            textFormat: Text.PlainText
            font.pixelSize: 10
            color: "#999999"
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
