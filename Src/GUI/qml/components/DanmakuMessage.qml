import QtQuick

// One danmaku row; not built yet: shows its title only.
Rectangle {
    id: root
    objectName: "root"
    width: 300
    height: 40
    color: "#ffffff"
    radius: 8

    Text {
        objectName: "pageTitle"
        anchors.centerIn: parent
        text: "弹幕"
        textFormat: Text.PlainText
        font.pixelSize: 14
        color: "#333333"
    }
}
