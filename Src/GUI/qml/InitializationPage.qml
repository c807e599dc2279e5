import QtQuick
import QtQuick.Window

// The initialization window; not built yet: shows its title only.
Window {
    id: root
    objectName: "root"
    width: 400
    height: 300
    title: "正在初始化"
    color: "#f8f5f2"

    Text {
        id: pageTitle
        objectName: "pageTitle"
        anchors.centerIn: parent
        text: "正在初始化"
        textFormat: Text.PlainText
        font.pixelSize: 24
        font.weight: Font.Medium
        color: "#333333"
    }
}
