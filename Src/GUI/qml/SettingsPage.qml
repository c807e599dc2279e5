import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrisk 1.0
import "components"
import "Palette.js" as Palette

// The about page: which version of the program runs. Edits nothing; the
// version is read once, when the page is created.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? Palette.fontXLarge : Palette.fontTitle
    readonly property int cardTitleSize: isCompact ? Palette.fontLarge : Palette.fontHeading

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
            color: Palette.textMain
        }

        Card {
            id: settingsCard
            objectName: "settingsCard"
            Layout.fillWidth: true
            Layout.leftMargin: root.isCompact ? 12 : 20
            Layout.rightMargin: root.isCompact ? 12 : 20
            Layout.bottomMargin: root.isCompact ? 12 : 20
            implicitHeight: cardContent.implicitHeight + 2 * cardContent.anchors.margins

            ColumnLayout {
                id: cardContent
                objectName: "cardContent"
                anchors.fill: parent
                anchors.margins: root.isCompact ? 15 : 25
                spacing: root.isCompact ? 12 : 20

                CardHeader {
                    id: cardHeader
                    objectName: "cardHeader"
                    spacing: 10
                    size: root.cardTitleSize
                    icon: "⚙️"
                    title: "应用设置"
                }

                Rectangle {
                    id: divider
                    objectName: "divider"
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Palette.divider
                }

                Rectangle {
                    id: infoBox
                    objectName: "infoBox"
                    Layout.fillWidth: true
                    implicitHeight: root.isCompact ? 100 : 120
                    radius: Palette.radiusField
                    color: Palette.panel
                    border.width: 1
                    border.color: Palette.border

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
                            font.pixelSize: root.isCompact ? Palette.fontSmall : Palette.fontBody
                            font.weight: Font.Medium
                            color: Palette.textLabel
                        }
                        Text {
                            id: versionText
                            objectName: "versionText"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: "Velmora机器人 v" + SettingsManager.GetVersion()
                            textFormat: Text.PlainText
                            font.pixelSize: root.isCompact ? Palette.fontTiny : Palette.fontSmall
                            color: Palette.textWeak
                        }
                    }
                }
            }
        }
    }
}
