import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrisk 1.0

// The about page: which version of the program runs. Edits nothing; the
// version is read once, when the page is created.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? 20 : 24
    readonly property int cardTitleSize: isCompact ? 16 : 18

    contentWidth: availableWidth

    ColumnLayout {
        id: content
        objectName: "content"
        width: root.width
        spacing: root.isCompact ? 12 : 20

        Text {
            id: pageTitle
            objectName: "pageTitle"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: root.isCompact ? 12 : 20
            text: "系统设置"
            textFormat: Text.PlainText
            font.pixelSize: root.titleSize
            font.weight: Font.Medium
            color: "#333333"
        }

        Item {
            id: settingsCard
            objectName: "settingsCard"
            Layout.fillWidth: true
            Layout.leftMargin: root.isCompact ? 12 : 20
            Layout.rightMargin: root.isCompact ? 12 : 20
            Layout.bottomMargin: root.isCompact ? 12 : 20
            implicitHeight: cardContent.implicitHeight + 2 * cardContent.anchors.margins

            Rectangle {
                id: cardShadow
                objectName: "cardShadow"
                width: parent.width
                height: parent.height
                y: 2
                radius: 8
                color: "#10000000"
                opacity: 0.1
            }

            Rectangle {
                id: cardBackground
                objectName: "cardBackground"
                anchors.fill: parent
                radius: 8
                color: "#ffffff"
            }

            ColumnLayout {
                id: cardContent
                objectName: "cardContent"
                anchors.fill: parent
                anchors.margins: root.isCompact ? 15 : 25
                spacing: root.isCompact ? 12 : 20

                RowLayout {
                    id: cardHeader
                    objectName: "cardHeader"
                    spacing: 10

                    Text {
                        text: "⚙️"
                        textFormat: Text.PlainText
                        font.pixelSize: root.cardTitleSize
                    }
                    Text {
                        id: cardTitle
                        objectName: "cardTitle"
                        text: "应用设置"
                        textFormat: Text.PlainText
                        font.pixelSize: root.cardTitleSize
                        font.weight: Font.Medium
                        color: "#333333"
                    }
                }

                Rectangle {
                    id: divider
                    objectName: "divider"
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: "#f0f0f0"
                }

                Rectangle {
                    id: infoBox
                    objectName: "infoBox"
                    Layout.fillWidth: true
                    implicitHeight: root.isCompact ? 100 : 120
                    radius: 6
                    color: "#f9f9f9"
                    border.width: 1
                    border.color: "#e0e0e0"

                    Column {
                        id: infoLines
                        objectName: "infoLines"
                        anchors.centerIn: parent
                        width: infoBox.width - 20
                        spacing: root.isCompact ? 6 : 8

                        Text {
                            id: infoTitle
                            objectName: "infoTitle"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: "📋 应用信息"
                            textFormat: Text.PlainText
                            font.pixelSize: root.isCompact ? 12 : 14
                            font.weight: Font.Medium
                            color: "#666666"
                        }
                        Text {
                            id: versionText
                            objectName: "versionText"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: "Velmora机器人 v" + SettingsManager.GetVersion()
                            textFormat: Text.PlainText
                            font.pixelSize: root.isCompact ? 10 : 12
                            color: "#999999"
                        }
                    }
                }
            }
        }
    }
}
