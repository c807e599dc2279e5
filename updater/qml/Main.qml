// The updater's window: the latest release with its notes, the status line,
// the download progress, and the buttons that start the main program or the
// update. Every value is a binding on the context property "updater".
// Texts that come from the release list are shown as plain text.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

ApplicationWindow {
    id: window
    width: 500
    height: 600
    visible: true
    title: "软件升级"
    color: "#f8f5f2"

    Component.onCompleted: updater.CheckForUpdates()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 30
        spacing: 20

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 10

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: 60
                height: 60
                radius: 30
                color: "#e8a798"

                Text {
                    anchors.centerIn: parent
                    text: "🚀"
                    font.pixelSize: 30
                }
            }

            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "软件更新"
                font.pixelSize: 24
                font.bold: true
                color: "#333333"
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "#ffffff"
            radius: 12

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 20
                spacing: 15

                Text {
                    objectName: "versionText"
                    text: "最新版本: " + updater.version
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    font.weight: Font.Medium
                    color: "#333333"
                }

                Rectangle {
                    Layout.fillWidth: true
                    height: 1
                    color: "#eeeeee"
                }

                Text {
                    text: "更新内容:"
                    font.pixelSize: 16
                    font.weight: Font.Medium
                    color: "#666666"
                }

                ListView {
                    objectName: "changesList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: updater.changes

                    delegate: RowLayout {
                        width: ListView.view.width
                        spacing: 10

                        Text {
                            Layout.alignment: Qt.AlignTop
                            text: "•"
                            color: "#e8a798"
                            font.pixelSize: 16
                        }

                        Text {
                            objectName: "changeLine"
                            Layout.fillWidth: true
                            text: modelData
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            color: "#666666"
                            font.pixelSize: 14
                            lineHeight: 1.4
                        }
                    }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10

            Text {
                objectName: "statusText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: updater.statusMessage
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: "#666666"
                font.pixelSize: 14
            }

            ProgressBar {
                id: progressBar
                objectName: "progressBar"
                Layout.fillWidth: true
                visible: updater.isDownloading
                value: updater.progress

                background: Rectangle {
                    implicitWidth: 200
                    implicitHeight: 6
                    color: "#e6e6e6"
                    radius: 3
                }

                contentItem: Item {
                    implicitWidth: 200
                    implicitHeight: 4

                    Rectangle {
                        width: progressBar.visualPosition * parent.width
                        height: parent.height
                        radius: 2
                        color: "#e8a798"
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            Button {
                id: launchButton
                objectName: "launchButton"
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                text: "启动程序"
                enabled: updater.canLaunchGui
                onClicked: updater.LaunchGuiApp()

                contentItem: Text {
                    text: launchButton.text
                    color: "white"
                    font.pixelSize: 16
                    font.weight: Font.Medium
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                background: Rectangle {
                    radius: 8
                    color: launchButton.pressed ? "#4CAF50" : (launchButton.enabled ? "#66BB6A" : "#cccccc")
                    Behavior on color { ColorAnimation { duration: 150 } }
                }
            }

            Button {
                id: upgradeButton
                objectName: "upgradeButton"
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                text: updater.isCDNTesting ? "正在测速"
                      : updater.isDownloading ? "正在升级..."
                      : updater.updateAvailable ? "立即升级" : "无需升级"
                enabled: updater.updateAvailable && !updater.isDownloading && !updater.isCDNTesting
                onClicked: updater.StartUpdate()

                contentItem: Text {
                    text: upgradeButton.text
                    color: "white"
                    font.pixelSize: 16
                    font.weight: Font.Medium
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                background: Rectangle {
                    radius: 8
                    color: upgradeButton.pressed ? "#d89788" : (upgradeButton.enabled ? "#e8a798" : "#cccccc")
                    Behavior on color { ColorAnimation { duration: 150 } }
                }
            }
        }
    }
}
