import QtQuick
import QtQuick.Controls
import Tamrisk 1.0
import "components"
import "Palette.js" as Palette

// The QR-code login: shows the platform's login code (white modules on the
// black square) once the platform gave it, fetches a new one on demand and
// polls every 2.5 s until the login is confirmed on the phone. A confirmed login then waits for the
// platform to name its account and sets the account up, off the window's
// thread: the page says so meanwhile (BilibiliApi.accountNotice), until the
// main page replaces this page and opens on the live danmaku list. A scan
// the platform then says is not logged in brings a new code, and the notice
// says why.
Rectangle {
    id: root
    objectName: "root"

    color: Palette.background

    // A new code is asked for off the window's thread (the platform may be
    // slow): the picture shows once it is there. The time query makes every
    // code a new address although the picture file keeps its name. No code
    // (no answer, no file): no picture, the square stays black.
    function stampedQrCode() {
        const code = String(BilibiliApi.loginQRCode)
        return code.length > 0 ? code + "?" + Date.now() : ""
    }

    Component.onCompleted: BilibiliApi.RequestLoginQRCode()

    Connections {
        target: BilibiliApi
        function onLoginQRCodeChanged() {
            qrCodeImage.source = root.stampedQrCode()
        }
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
                radius: width / 2
                color: Palette.accent
                Text {
                    anchors.centerIn: parent
                    text: "🤖"
                    textFormat: Text.PlainText
                    font.pixelSize: Palette.fontEmblem
                }
            }
            Text {
                id: pageTitle
                objectName: "pageTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "哔哩哔哩 (゜-゜)つロ干杯"
                textFormat: Text.PlainText
                font.pixelSize: Palette.fontDisplay
                font.weight: Font.Medium
                color: Palette.textMain
            }
        }

        Card {
            id: loginCard
            objectName: "loginCard"
            anchors.horizontalCenter: parent.horizontalCenter
            // Narrower only in a window narrower than the card.
            width: Math.min(400, root.width)
            height: 450

            Column {
                id: cardColumn
                objectName: "cardColumn"
                anchors.centerIn: parent
                spacing: 15

                Text {
                    objectName: "hint"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: BilibiliApi.accountNotice.length > 0 ? BilibiliApi.accountNotice
                                                                : "请使用B站客户端扫描二维码登录"
                    textFormat: Text.PlainText
                    font.pixelSize: Palette.fontBody
                    color: BilibiliApi.accountNotice.length > 0 ? Palette.textMain : Palette.textLabel
                }

                Rectangle {
                    id: qrFrame
                    objectName: "qrFrame"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 220
                    height: 220
                    radius: Palette.radiusCard
                    color: Palette.panel
                    border.width: 1
                    border.color: Palette.border

                    // The quiet zone of the white-on-black code.
                    Rectangle {
                        id: qrCodePlaceholder
                        objectName: "qrCodePlaceholder"
                        anchors.centerIn: parent
                        width: 200
                        height: 200
                        radius: Palette.radiusSmall
                        color: Palette.qrBack

                        Image {
                            id: qrCodeImage
                            objectName: "qrCodeImage"
                            anchors.centerIn: parent
                            width: 190
                            height: 190
                            smooth: false
                            mipmap: false
                            fillMode: Image.Stretch
                        }
                    }
                }

                AccentButton {
                    id: refreshButton
                    objectName: "refreshButton"
                    // The column's width (set by the QR frame) less 20 px
                    // on each side.
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: qrFrame.width - 40
                    height: 40
                    light: true
                    font.weight: Font.Normal
                    text: "刷新二维码"
                    onClicked: BilibiliApi.RequestLoginQRCode()
                }
            }
        }
    }
}
