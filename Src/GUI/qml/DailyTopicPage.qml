import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrisk 1.0

// The day's chat topics of the robot account, from DailyTopicManager; a click
// on a topic opens a web search for its keyword in the system browser.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? 20 : 24
    readonly property int pageMargin: isCompact ? 12 : 20

    // The search engine that the hint names; the keyword follows as `q`.
    readonly property string searchAddress: "https://www.bing.com/search?q="

    contentWidth: availableWidth

    // Asks for the topics of the robot account; a uid of 0 (no account yet)
    // loads nothing and, on a refresh, empties the list.
    function load(refresh) {
        const uid = SettingsManager.GetRobotUID()  // decimal text
        if (uid !== "0")
            DailyTopicManager.loadTopics(uid)
        else if (refresh)
            DailyTopicManager.clearTopics()
    }
    function openSearch(keyword) {
        Qt.openUrlExternally(searchAddress + encodeURIComponent(keyword))
    }

    Component.onCompleted: load(false)

    Connections {
        target: DailyTopicManager
        function onTopicsLoaded(model) {
            topicListView.model = model
        }
    }

    Column {
        id: content
        objectName: "content"
        width: root.width
        spacing: root.isCompact ? 12 : 20
        topPadding: root.isCompact ? 12 : 20
        bottomPadding: root.isCompact ? 12 : 20

        Text {
            id: pageTitle
            objectName: "pageTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "每日话题"
            textFormat: Text.PlainText
            font.pixelSize: root.titleSize
            font.weight: Font.Medium
            color: "#333333"
        }

        Rectangle {
            id: topicCard
            objectName: "topicCard"
            x: root.pageMargin
            width: parent.width - 2 * root.pageMargin
            height: topicContent.implicitHeight + (root.isCompact ? 30 : 50)
            radius: 8
            color: "#ffffff"

            Rectangle {
                z: -1
                y: 2
                width: parent.width
                height: parent.height
                radius: 8
                color: "#10000000"
                opacity: 0.1
            }

            ColumnLayout {
                id: topicContent
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: root.isCompact ? 15 : 25
                spacing: root.isCompact ? 12 : 20

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        text: "💡"
                        textFormat: Text.PlainText
                        font.pixelSize: 18
                    }
                    Item { Layout.fillWidth: true }
                    Button {
                        id: refreshButton
                        objectName: "refreshButton"
                        enabled: !DailyTopicManager.isLoading
                        text: DailyTopicManager.isLoading ? "加载中..." : "🔄 刷新话题"
                        background: Rectangle {
                            implicitWidth: 120
                            implicitHeight: 36
                            radius: 6
                            color: !refreshButton.enabled ? "#cccccc" : (refreshButton.pressed ? "#d89788" : "#e8a798")
                        }
                        contentItem: Text {
                            text: refreshButton.text
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            color: "#ffffff"
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        onClicked: root.load(true)
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: "#f0f0f0"
                }

                Item {
                    id: statusArea
                    objectName: "statusArea"
                    readonly property bool failed: !DailyTopicManager.isLoading && DailyTopicManager.errorMessage !== ""
                                                   && !DailyTopicManager.hasData
                    visible: DailyTopicManager.isLoading || failed
                    Layout.fillWidth: true
                    Layout.preferredHeight: 60

                    Column {
                        anchors.centerIn: parent
                        spacing: 10
                        Text {
                            objectName: "statusIcon"
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: DailyTopicManager.isLoading ? "⏳" : "⚠️"
                            textFormat: Text.PlainText
                            font.pixelSize: 24
                        }
                        Text {
                            objectName: "statusText"
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: DailyTopicManager.isLoading ? "正在加载话题..." : DailyTopicManager.errorMessage
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            color: DailyTopicManager.isLoading ? "#666666" : "#f44336"
                        }
                    }
                }

                ScrollView {
                    objectName: "topicScrollView"
                    visible: topicSection.shown
                    Layout.fillWidth: true
                    Layout.preferredHeight: root.isCompact ? 400 : 500

                    ListView {
                        id: topicListView
                        objectName: "topicListView"
                        clip: true
                        spacing: root.isCompact ? 8 : 12
                        delegate: Rectangle {
                            id: topicItem
                            required property int index
                            required property var model
                            width: ListView.view.width
                            height: topicRow.implicitHeight + 20
                            radius: 8
                            color: topicHover.hovered ? "#f0f0f0" : "#f8f8f8"
                            border.width: 1
                            border.color: "#e0e0e0"

                            Behavior on color {
                                ColorAnimation { duration: 150 }
                            }

                            HoverHandler { id: topicHover }

                            RowLayout {
                                id: topicRow
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                anchors.leftMargin: 15
                                anchors.rightMargin: 15
                                spacing: 10
                                Rectangle {
                                    objectName: "numberCircle"
                                    implicitWidth: 28
                                    implicitHeight: 28
                                    radius: 14
                                    color: "#e8a798"
                                    Layout.alignment: Qt.AlignTop
                                    Text {
                                        anchors.centerIn: parent
                                        text: String(topicItem.index + 1)
                                        textFormat: Text.PlainText
                                        font.pixelSize: 14
                                        font.weight: Font.Medium
                                        color: "#ffffff"
                                    }
                                }
                                Text {
                                    objectName: "topicText"
                                    text: topicItem.model.topic
                                    textFormat: Text.PlainText
                                    font.pixelSize: 16
                                    font.weight: Font.Medium
                                    color: "#333333"
                                    wrapMode: Text.WordWrap
                                    Layout.fillWidth: true
                                }
                            }

                            MouseArea {
                                anchors.fill: parent
                                onClicked: root.openSearch(topicItem.model.inspiration)
                            }
                        }
                    }
                }

                // Divider and summary go with the list.
                ColumnLayout {
                    id: topicSection
                    objectName: "summarySection"
                    readonly property bool shown: !DailyTopicManager.isLoading && DailyTopicManager.hasData
                    visible: shown
                    Layout.fillWidth: true
                    spacing: root.isCompact ? 12 : 20

                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 1
                        color: "#f0f0f0"
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            objectName: "summaryText"
                            text: "📊 共 " + topicListView.count + " 个话题"
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            color: "#666666"
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            objectName: "hintText"
                            text: "提示：点击话题可用 Bing 搜索关键词"
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: "#999999"
                            elide: Text.ElideRight
                            Layout.maximumWidth: parent.width / 2
                        }
                    }
                }
            }
        }
    }
}
