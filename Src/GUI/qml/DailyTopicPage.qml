import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrisk 1.0
import "Palette.js" as Palette
import "components"

// The day's chat topics of the robot account, from DailyTopicManager; a click
// on a topic opens a web search for its keyword in the system browser.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? Palette.fontXLarge : Palette.fontTitle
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
            color: Palette.textMain
        }

        Card {
            id: topicCard
            objectName: "topicCard"
            x: root.pageMargin
            width: parent.width - 2 * root.pageMargin
            height: topicContent.implicitHeight + (root.isCompact ? 30 : 50)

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
                        font.pixelSize: Palette.fontHeading
                    }
                    Item { Layout.fillWidth: true }
                    AccentButton {
                        id: refreshButton
                        objectName: "refreshButton"
                        enabled: !DailyTopicManager.isLoading
                        text: DailyTopicManager.isLoading ? "加载中..." : "🔄 刷新话题"
                        topInset: 6
                        bottomInset: 6
                        background.implicitWidth: 120
                        background.implicitHeight: 36
                        onClicked: root.load(true)
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Palette.divider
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
                            font.pixelSize: Palette.fontTitle
                        }
                        Text {
                            objectName: "statusText"
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: DailyTopicManager.isLoading ? "正在加载话题..." : DailyTopicManager.errorMessage
                            textFormat: Text.PlainText
                            font.pixelSize: Palette.fontBody
                            color: DailyTopicManager.isLoading ? Palette.textLabel : Palette.bad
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
                            radius: Palette.radiusCard
                            color: topicHover.hovered ? Palette.divider : Palette.panelLight
                            border.width: 1
                            border.color: Palette.border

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
                                    color: Palette.accent
                                    Layout.alignment: Qt.AlignTop
                                    Text {
                                        anchors.centerIn: parent
                                        text: String(topicItem.index + 1)
                                        textFormat: Text.PlainText
                                        font.pixelSize: Palette.fontBody
                                        font.weight: Font.Medium
                                        color: Palette.textOnAccent
                                    }
                                }
                                Text {
                                    objectName: "topicText"
                                    text: topicItem.model.topic
                                    textFormat: Text.PlainText
                                    font.pixelSize: Palette.fontLarge
                                    font.weight: Font.Medium
                                    color: Palette.textMain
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
                        color: Palette.divider
                    }
                    // The hint takes the room the count leaves and wraps in it (narrow windows).
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        LabelText {
                            objectName: "summaryText"
                            text: "📊 共 " + topicListView.count + " 个话题"
                        }
                        Text {
                            objectName: "hintText"
                            text: "提示：点击话题可用 Bing 搜索关键词"
                            textFormat: Text.PlainText
                            font.pixelSize: Palette.fontSmall
                            color: Palette.textWeak
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignRight
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }
    }
}
