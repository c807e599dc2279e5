import QtQuick
import QtQuick.Controls
import QtQuick.Window
import "Palette.js" as Palette

// A splash window for a start-up that initialises the database: logo,
// product name, one line of text and an empty progress bar. Frameless, so
// it cannot be closed from the window itself; it blocks no other window.
// Nothing in the program creates it yet; it stays loadable by module and
// type name. Uses no object of the program.
ApplicationWindow {
    id: root
    objectName: "root"

    width: 400
    height: 300
    visible: true
    title: "正在初始化"
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.FramelessWindowHint
    modality: Qt.NonModal

    Rectangle {
        id: background
        objectName: "background"
        anchors.fill: parent
        color: Palette.background

        Column {
            id: groups
            objectName: "groups"
            anchors.centerIn: parent
            spacing: 30

            Column {
                id: logoGroup
                objectName: "logoGroup"
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 15

                Rectangle {
                    id: logo
                    objectName: "logo"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 80
                    height: 80
                    radius: width / 2
                    color: Palette.accent

                    Text {
                        id: logoText
                        objectName: "logoText"
                        anchors.centerIn: parent
                        text: "Velmora"
                        textFormat: Text.PlainText
                        font.pixelSize: Palette.fontTitle
                        font.bold: true
                        color: Palette.textOnAccent
                    }
                }

                Text {
                    id: productName
                    objectName: "productName"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Velmora机器人"
                    textFormat: Text.PlainText
                    font.pixelSize: Palette.fontXLarge
                    font.bold: true
                    color: Palette.textMain
                }
            }

            Column {
                id: progressGroup
                objectName: "progressGroup"
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 20

                Text {
                    id: statusText
                    objectName: "statusText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "正在初始化数据库..."
                    textFormat: Text.PlainText
                    font.pixelSize: Palette.fontLarge
                    color: Palette.textLabel
                }

                ProgressBar {
                    id: progressBar
                    objectName: "progressBar"
                    width: statusText.implicitWidth  // the group is as wide as its text
                    height: 8
                    from: 0
                    to: 100
                    value: 0
                    indeterminate: true

                    background: Rectangle {
                        objectName: "progressTrack"
                        implicitHeight: 8
                        radius: height / 2
                        color: Palette.border
                    }
                    // The fill follows the value; no animation for the
                    // indeterminate state.
                    contentItem: Item {
                        implicitHeight: 8
                        Rectangle {
                            objectName: "progressFill"
                            width: parent.width * (progressBar.value - progressBar.from)
                                   / (progressBar.to - progressBar.from)
                            height: parent.height
                            radius: height / 2
                            color: Palette.accent
                        }
                    }
                }
            }
        }
    }
}
