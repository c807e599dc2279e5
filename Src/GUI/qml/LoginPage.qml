import QtQuick
import QtQuick.Controls
import Tamrisk 1.0

// The QR-code login: shows the platform's login code (white modules on the
// black square), fetches a new one on demand and polls every 2.5 s until
// the login is confirmed on the phone; then the main page replaces this page
// and opens on the live danmaku list.
Rectangle {
    id: root
    objectName: "root"

    color: "#f8f5f2"

    // A new code from the platform; the time query makes every fetch a new
    // address although the picture file keeps its name.
    // No code (no answer, no file): no picture, the square stays black.
    function freshQrCode() {
        const code = String(BilibiliApi.GetLoginQRCode())
        return code.length > 0 ? code + "?" + Date.now() : ""
    }

    function handOver() {
        loginCheckTimer.stop()
        // Setting the source destroys this page: from here on only the
        // loader, the window and the singletons are touched.
        const loader = mainLoader
        loader.setSource("MainPage.qml", { "initialPage": "Danmaku" })
        if (loader.item)
            loader.item.updateStatus()
    }

    Timer {
        id: loginCheckTimer
        objectName: "loginCheckTimer"
        interval: 2500
        repeat: true
        running: true
        onTriggered: {
            if (BilibiliApi.IsLoginSuccess())
                root.handOver()
        }
    }

    Column {
        id: content
        objectName: "content"
        anchors.centerIn: parent
        spacing: 30

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 15

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 80
                height: 80
                radius: 40
                color: "#e8a798"
                Text {
                    anchors.centerIn: parent
                    text: "🤖"
                    textFormat: Text.PlainText
                    font.pixelSize: 36
                }
            }
            Text {
                id: pageTitle
                objectName: "pageTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "哔哩哔哩 (゜-゜)つロ干杯"
                textFormat: Text.PlainText
                font.pixelSize: 28
                font.weight: Font.Medium
                color: "#333333"
            }
        }

        Item {
            id: loginCard
            objectName: "loginCard"
            anchors.horizontalCenter: parent.horizontalCenter
            // Narrower only in a window narrower than the card.
            width: Math.min(400, root.width)
            height: 450

            Rectangle {
                anchors.fill: parent
                anchors.topMargin: 2
                anchors.bottomMargin: -2
                radius: 8
                color: "#10000000"
                opacity: 0.1
            }
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: "#ffffff"
            }

            Column {
                id: cardColumn
                objectName: "cardColumn"
                anchors.centerIn: parent
                spacing: 15

                Text {
                    objectName: "hint"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "请使用B站客户端扫描二维码登录"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: "#666666"
                }

                Rectangle {
                    id: qrFrame
                    objectName: "qrFrame"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 220
                    height: 220
                    radius: 8
                    color: "#f9f9f9"
                    border.width: 1
                    border.color: "#e0e0e0"

                    // The quiet zone of the white-on-black code.
                    Rectangle {
                        id: qrCodePlaceholder
                        objectName: "qrCodePlaceholder"
                        anchors.centerIn: parent
                        width: 200
                        height: 200
                        radius: 4
                        color: "black"

                        Image {
                            id: qrCodeImage
                            objectName: "qrCodeImage"
                            anchors.centerIn: parent
                            width: 190
                            height: 190
                            smooth: false
                            mipmap: false
                            fillMode: Image.Stretch
                            source: root.freshQrCode()
                        }
                    }
                }

                Button {
                    id: refreshButton
                    objectName: "refreshButton"
                    // The column's width (set by the QR frame) less 20 px
                    // on each side.
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: qrFrame.width - 40
                    height: 40
                    topInset: 0
                    bottomInset: 0
                    contentItem: Text {
                        text: refreshButton.text
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        color: "#333333"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitHeight: 40
                        radius: 6
                        color: refreshButton.pressed ? "#d89788" : "#f0e6e4"
                    }
                    text: "刷新二维码"
                    onClicked: qrCodeImage.source = root.freshQrCode()
                }
            }
        }
    }
}
