import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "components"

// Statistics overview built from StatsCard. Reached by no sidebar entry; it
// shows fixed sample figures and calls nothing in the program.
ScrollView {
    id: root
    objectName: "root"

    component SectionCard: Item {
        id: section
        default property alias body: inner.data
        property string icon: ""
        property string heading: ""
        Layout.fillWidth: true

        // The card shadow: behind the card, 2 px lower.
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
        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: 25
            spacing: 15

            RowLayout {
                spacing: 10
                Text {
                    text: section.icon
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                }
                Text {
                    text: section.heading
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    font.weight: Font.Medium
                    color: "#333333"
                }
            }
            Rectangle {
                Layout.fillWidth: true
                height: 1
                color: "#f0f0f0"
            }
        }
    }

    component Placeholder: Rectangle {
        property alias text: label.text
        color: "#f9f9f9"
        border.width: 1
        border.color: "#e0e0e0"
        radius: 6
        Text {
            id: label
            anchors.centerIn: parent
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: "#999999"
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
            font.pixelSize: 24
            font.weight: Font.Medium
            color: "#333333"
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
                    valueColor: "#e8a798"
                }
                StatsCard {
                    objectName: "followersCard"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: "新增关注"
                    value: "24"
                    valueColor: "#6a5acd"
                }
                StatsCard {
                    objectName: "giftsCard"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: "收到礼物"
                    value: "18"
                    valueColor: "#ffb11b"
                }
                StatsCard {
                    objectName: "danmakuCard"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: "弹幕数量"
                    value: "0"
                    valueColor: "#4caf50"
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
                    valueColor: "#4caf50"
                }
                StatsCard {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: "今日关注"
                    value: "89"
                    subtitle: "较昨日 +23%"
                    valueColor: "#6a5acd"
                }
                StatsCard {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: "今日礼物"
                    value: "156"
                    subtitle: "较昨日 +8%"
                    valueColor: "#ffb11b"
                }
                StatsCard {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: "峰值观看"
                    value: "2,344"
                    subtitle: "17:30 达到"
                    valueColor: "#e8a798"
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
