import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrisk 1.0
import "components"
import "Palette.js" as Palette
import "CalendarDay.js" as CalendarDay

// The stored danmaku of one day of the room, chosen on a month calendar, and
// a search of that day's danmaku. Each load answers with a new model; only
// an answer for the chosen day is shown.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? Palette.fontXLarge : Palette.fontTitle
    readonly property int pageMargin: isCompact ? 12 : 20

    // The chosen day; its time of day is never used.
    property date selectedDate: new Date()

    contentWidth: availableWidth

    function loadDay() {
        DataBaseShow.LoadDanmakuRecordDataAsync(selectedDate)
    }
    function search() {
        DataBaseShow.LoadDanmakuRecordDataAsyncByContent(selectedDate, searchTextField.text)
    }
    function chooseDate(day) {
        selectedDate = day
        loadDay()
    }

    Component.onCompleted: loadDay()

    Connections {
        target: DataBaseShow
        function onDanmakuRecordModelReady(model, date) {
            if (!CalendarDay.sameDay(date, root.selectedDate))
                return
            danmakuListView.model = model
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
