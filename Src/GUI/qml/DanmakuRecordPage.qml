import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrisk 1.0
import "components"
import "Palette.js" as Palette
import "CalendarDay.js" as CalendarDay

// The stored danmaku of one day of the room, chosen on a month calendar, and
// a search of that day's danmaku. Each load answers with a new model; only
// an answer for the chosen day is shown. A day that could not be read
// (another program holding the history file) is not shown as a day without
// danmaku: the page says so and asks again every `retryInterval` until it
// is read.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? Palette.fontXLarge : Palette.fontTitle
    readonly property int pageMargin: isCompact ? 12 : 20

    // The chosen day; its time of day is never used.
    property date selectedDate: new Date()
    // The text of the last search of the day; null for the whole day.
    property var searched: null
    // The chosen day's danmaku could not be read.
    property bool unread: false
    // Between two loads of what could not be read, in milliseconds.
    property int retryInterval: 2000

    contentWidth: availableWidth

    function load() {
        if (searched === null)
            DataBaseShow.LoadDanmakuRecordDataAsync(selectedDate)
        else
            DataBaseShow.LoadDanmakuRecordDataAsyncByContent(selectedDate, searched)
    }
    function loadDay() {
        searched = null
        load()
    }
    function search() {
        searched = searchTextField.text
        load()
    }
    function chooseDate(day) {
        selectedDate = day
        unread = false
        loadDay()
    }

    Component.onCompleted: loadDay()

    Timer {
        id: retryTimer
        interval: root.retryInterval
        onTriggered: root.load()
    }

    Connections {
        target: DataBaseShow
        function onDanmakuRecordModelReady(model, date) {
            if (!CalendarDay.sameDay(date, root.selectedDate))
                return
            danmakuListView.model = model
            root.unread = false
        }
        function onReadFailed(what, period, date) {
            if (what !== "DanmakuRecord" || !CalendarDay.sameDay(date, root.selectedDate))
                return
            danmakuListView.model = null
            root.unread = true
            retryTimer.restart()
        }
        function onLoadingStarted() {
        }
        function onLoadingFinished() {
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
            text: "弹幕回放"
            textFormat: Text.PlainText
            font.pixelSize: root.titleSize
            font.weight: Font.Medium
            color: Palette.textMain
        }

        Card {
            id: calendarCard
            objectName: "calendarCard"
            x: root.pageMargin
            width: parent.width - 2 * root.pageMargin
            height: root.isCompact ? 220 : 250
            shadow: false
            border.width: 1
            border.color: Palette.divider

            DayMonthChooser {
                objectName: "chooser"
                anchors.fill: parent
                anchors.margins: 20
                date: root.selectedDate
                headerSize: Palette.fontHeading
                arrowHeight: 30
                rowGap: 15
                weekdayWeight: Font.Medium
                fillsHeight: true
                onChosen: day => root.chooseDate(day)
            }
        }

        Card {
            id: recordsCard
            objectName: "recordsCard"
            x: root.pageMargin
            width: parent.width - 2 * root.pageMargin
            height: recordsContent.implicitHeight + (root.isCompact ? 30 : 50)

            ColumnLayout {
                id: recordsContent
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: root.isCompact ? 15 : 25
                spacing: root.isCompact ? 12 : 20

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        text: "📽️"
                        textFormat: Text.PlainText
                        font.pixelSize: Palette.fontHeading
                        Layout.alignment: Qt.AlignTop
                    }
                    Text {
                        text: "直播间弹幕回放"
                        textFormat: Text.PlainText
                        font.pixelSize: Palette.fontHeading
                        font.weight: Font.Medium
                        color: Palette.textMain
                        Layout.alignment: Qt.AlignTop
                    }
                    Item {
                        visible: !root.isCompact
                        Layout.fillWidth: true
                    }
                    ColumnLayout {
                        spacing: 10
                        Layout.fillWidth: root.isCompact
                        TextField {
                            id: searchTextField
                            objectName: "searchTextField"
                            placeholderText: "🔍️搜索弹幕内容"
                            font.pixelSize: Palette.fontBody
                            Layout.preferredWidth: root.isCompact ? -1 : 200
                            Layout.fillWidth: root.isCompact
                            background: Rectangle {
                                implicitHeight: 40
                                radius: Palette.radiusField
                                color: Palette.field
                                border.width: 1
                                border.color: searchTextField.activeFocus ? Palette.accent : Palette.border
                            }
                            onEditingFinished: root.search()
                        }
                        AccentButton {
                            id: searchTextFieldButton
                            objectName: "searchTextFieldButton"
                            text: "搜索"
                            // The style's insets around a 36 px face.
                            topInset: 6
                            bottomInset: 6
                            background.implicitHeight: 36
                            font.weight: Font.Normal
                            Layout.preferredWidth: root.isCompact ? -1 : 200
                            Layout.fillWidth: root.isCompact
                            onClicked: root.search()
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Palette.divider
                }

                NoticeBox {
                    objectName: "unreadNotice"
                    Layout.fillWidth: true
                    text: root.unread ? "暂时读不到这一天的弹幕记录（可能有其他程序正占用历史记录文件），稍后会自动重新读取。" : ""
                }

                ScrollView {
                    objectName: "danmakuScrollView"
                    Layout.fillWidth: true
                    Layout.preferredHeight: root.isCompact ? 200 : 250

                    ListView {
                        id: danmakuListView
                        objectName: "danmakuListView"
                        clip: true
                        spacing: root.isCompact ? 6 : 10
                        // The earliest danmaku of the day stands at the top.
                        onCountChanged: positionViewAtBeginning()
                        delegate: DanmakuMessage {
                            required property var model
                            width: ListView.view.width
                            userName: model.user
                            messageText: model.text
                            messageTime: model.time
                            messageType: model.type ? 1 : 0
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Palette.divider
                }
                Item {
                    Layout.fillWidth: true
                    implicitHeight: 1
                }
            }
        }
    }
}
