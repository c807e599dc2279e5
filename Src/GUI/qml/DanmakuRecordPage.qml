import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrisk 1.0
import "components"
import "CalendarDay.js" as CalendarDay

// The stored danmaku of one day of the room, chosen on a month calendar, and
// a search of that day's danmaku. Each load answers with a new model; only
// an answer for the chosen day is shown.
ScrollView {
    id: root
    objectName: "root"

    readonly property bool isCompact: width < 600
    readonly property int titleSize: isCompact ? 20 : 24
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
    // A day the target month lacks (the 29th to the 31st) becomes its last day.
    function stepMonth(delta) {
        selectedDate = CalendarDay.addMonthsClamped(selectedDate, delta)
        loadDay()
    }
    function chooseDay(day) {
        if (day > 0) {
            const moved = new Date(selectedDate)
            moved.setDate(day)
            selectedDate = moved
        }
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

    component Card: Rectangle {
        radius: 8
        color: "#ffffff"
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
            color: "#333333"
        }

        Card {
            id: calendarCard
            objectName: "calendarCard"
            x: root.pageMargin
            width: parent.width - 2 * root.pageMargin
            height: root.isCompact ? 220 : 250
            border.width: 1
            border.color: "#f0f0f0"

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 20
                spacing: 15

                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        objectName: "monthLabel"
                        text: Qt.formatDate(root.selectedDate, "yyyy年MM月")
                        textFormat: Text.PlainText
                        font.pixelSize: 18
                        font.weight: Font.Medium
                        color: "#333333"
                    }
                    Item { Layout.fillWidth: true }
                    Repeater {
                        model: [{ name: "previousMonthBtn", text: "◀", delta: -1 },
                                { name: "nextMonthBtn", text: "▶", delta: 1 }]
                        Button {
                            id: arrow
                            required property var modelData
                            objectName: modelData.name
                            text: modelData.text
                            implicitWidth: 36
                            implicitHeight: 30
                            background: Rectangle {
                                radius: 8
                                color: "transparent"
                            }
                            contentItem: Text {
                                text: arrow.text
                                textFormat: Text.PlainText
                                font.pixelSize: 16
                                color: "#333333"
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            onClicked: root.stepMonth(modelData.delta)
                        }
                    }
                }

                Row {
                    id: weekdayRow
                    Layout.fillWidth: true
                    Repeater {
                        model: ["日", "一", "二", "三", "四", "五", "六"]
                        Text {
                            width: weekdayRow.width / 7
                            text: modelData
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: "#666666"
                        }
                    }
                }

                Grid {
                    id: dayGrid
                    objectName: "dayGrid"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    columns: 7
                    rows: 6
                    spacing: 2
                    Repeater {
                        model: 42
                        Rectangle {
                            id: dayCell
                            readonly property int day: CalendarDay.dayOfCell(root.selectedDate, index)
                            readonly property bool chosen: day > 0 && day === root.selectedDate.getDate()
                            objectName: "dayCell" + index
                            width: (dayGrid.width - 6 * dayGrid.spacing) / 7
                            height: (dayGrid.height - 5 * dayGrid.spacing) / 6
                            radius: 6
                            color: chosen ? "#e8a798" : "transparent"
                            Text {
                                anchors.centerIn: parent
                                text: dayCell.day > 0 ? String(dayCell.day) : ""
                                textFormat: Text.PlainText
                                font.pixelSize: 14
                                color: dayCell.chosen ? "#ffffff" : "#333333"
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: root.chooseDay(dayCell.day)
                            }
                        }
                    }
                }
            }
        }

        Card {
            id: recordsCard
            objectName: "recordsCard"
            x: root.pageMargin
            width: parent.width - 2 * root.pageMargin
            height: recordsContent.implicitHeight + (root.isCompact ? 30 : 50)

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
                        font.pixelSize: 18
                        Layout.alignment: Qt.AlignTop
                    }
                    Text {
                        text: "直播间弹幕回放"
                        textFormat: Text.PlainText
                        font.pixelSize: 18
                        font.weight: Font.Medium
                        color: "#333333"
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
                            font.pixelSize: 14
                            Layout.preferredWidth: root.isCompact ? -1 : 200
                            Layout.fillWidth: root.isCompact
                            background: Rectangle {
                                implicitHeight: 40
                                radius: 6
                                color: "#fcfcfc"
                                border.width: 1
                                border.color: searchTextField.activeFocus ? "#e8a798" : "#e0e0e0"
                            }
                            onEditingFinished: root.search()
                        }
                        Button {
                            id: searchTextFieldButton
                            objectName: "searchTextFieldButton"
                            text: "搜索"
                            Layout.preferredWidth: root.isCompact ? -1 : 200
                            Layout.fillWidth: root.isCompact
                            background: Rectangle {
                                implicitHeight: 36
                                radius: 6
                                color: searchTextFieldButton.pressed ? "#d89788" : "#e8a798"
                            }
                            contentItem: Text {
                                text: searchTextFieldButton.text
                                textFormat: Text.PlainText
                                font.pixelSize: 14
                                color: "#ffffff"
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            onClicked: root.search()
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: "#f0f0f0"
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
                    color: "#f0f0f0"
                }
                Item {
                    Layout.fillWidth: true
                    implicitHeight: 1
                }
            }
        }
    }
}
