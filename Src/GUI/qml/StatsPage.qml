import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "components"
import "Palette.js" as Palette

// Statistics overview built from StatsCard. Reached by no sidebar entry; it
// shows fixed sample figures and calls nothing in the program.
ScrollView {
    id: root
    objectName: "root"

    component SectionCard: Card {
        id: section
        default property alias body: inner.data
        property string icon: ""
        property string heading: ""
        Layout.fillWidth: true

        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: 25
            spacing: 15

            CardHeader {
                spacing: 10
                icon: section.icon
                title: section.heading
            }
            Rectangle {
                Layout.fillWidth: true
                height: 1
                color: Palette.divider
            }
        }
    }

    component Placeholder: Rectangle {
        property alias text: label.text
        color: Palette.panel
        border.width: 1
        border.color: Palette.border
        radius: Palette.radiusField
        Text {
            id: label
            anchors.centerIn: parent
            textFormat: Text.PlainText
            font.pixelSize: Palette.fontBody
            color: Palette.textWeak
        }
    }

    ColumnLayout {
        id: content
        objectName: "content"
        width: root.width
        spacing: 20

        Text {
            objectName: "pageTitle"
            text: "直播数据统计"
            textFormat: Text.PlainText
            font.pixelSize: Palette.fontTitle
            font.weight: Font.Medium
            color: Palette.textMain
        }

        SectionCard {
            objectName: "overviewCard"
            Layout.preferredHeight: 350
            icon: "📊"
            heading: "实时数据概览"

            GridLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                columns: 4
                columnSpacing: 15
                rowSpacing: 15

                StatsCard {
                    objectName: "viewersCard"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: "当前观看人数"
                    value: "1,258"
                    valueColor: Palette.accent
                }
                StatsCard {
                    objectName: "followersCard"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: "新增关注"
                    value: "24"
                    valueColor: Palette.violet
                }
                StatsCard {
                    objectName: "giftsCard"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: "收到礼物"
                    value: "18"
                    valueColor: Palette.gold
                }
                StatsCard {
                    objectName: "danmakuCard"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: "弹幕数量"
                    value: "0"
                    valueColor: Palette.good
                }
            }
            Placeholder {
                Layout.fillWidth: true
                Layout.preferredHeight: 120
                text: "📈 弹幕趋势图（待实现）"
            }
        }

        SectionCard {
            objectName: "historyCard"
            Layout.preferredHeight: 250
            icon: "🕐"
            heading: "历史数据"

            GridLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                columns: 4
                columnSpacing: 15
                rowSpacing: 15

                StatsCard {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: "今日弹幕"
                    value: "1,456"
                    subtitle: "较昨日 +12%"
                    valueColor: Palette.good
                }
                StatsCard {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: "今日关注"
                    value: "89"
                    subtitle: "较昨日 +23%"
                    valueColor: Palette.violet
                }
                StatsCard {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: "今日礼物"
                    value: "156"
                    subtitle: "较昨日 +8%"
                    valueColor: Palette.gold
                }
                StatsCard {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: "峰值观看"
                    value: "2,344"
                    subtitle: "17:30 达到"
                    valueColor: Palette.accent
                }
            }
        }

        SectionCard {
            objectName: "detailCard"
            Layout.preferredHeight: 200
            icon: "📋"
            heading: "详细统计"

            Placeholder {
                Layout.fillWidth: true
                Layout.fillHeight: true
                text: "📊 详细统计表格（待实现）"
            }
        }
    }
}
