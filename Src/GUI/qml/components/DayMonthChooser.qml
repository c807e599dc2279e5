import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../Palette.js" as Palette
import "../CalendarDay.js" as CalendarDay

// The day and month chooser of the date pages: a month's calendar (weeks
// from Sunday) with month steps, or with `monthly` a year's twelve months
// with year steps. Every step and choice emits `chosen` with the new day;
// the page keeps the day in `date` and loads what it shows. Month and year
// steps keep the day inside the target month (its last day when the day is
// past it), so the month asked for is the one shown. A click on a blank
// cell of the calendar emits the day unchanged.
ColumnLayout {
    id: root
    objectName: "root"

    // The chosen day; for a month only its year and month count.
    property date date: new Date()
    property bool monthly: false

    // The look of a page: the header's size, the arrows' height, the gap
    // between header, weekdays and grid, the weekdays' weight, and whether
    // the calendar's rows share the chooser's height (otherwise 32 px each).
    property int headerSize: Palette.fontLarge
    property int arrowHeight: 32
    property int rowGap: 8
    property int weekdayWeight: Font.Normal
    property bool fillsHeight: false

    signal chosen(date day)

    spacing: 0

    function stepMonths(months) {
        chosen(CalendarDay.addMonthsClamped(date, months))
    }
    function chooseMonth(month) {
        stepMonths(month - date.getMonth())
    }
    function chooseDay(day) {
        const moved = new Date(date)
        if (day > 0)
            moved.setDate(day)
        chosen(moved)
    }

    component ArrowButton: Button {
        id: arrow
        implicitWidth: 36
        implicitHeight: root.arrowHeight
        background: Item {}
        contentItem: Text {
            text: arrow.text
            textFormat: Text.PlainText
            font.pixelSize: Palette.fontLarge
            color: Palette.textMain
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    component Header: RowLayout {
        id: header
        property string title: ""
        property string previousName: ""
        property string nextName: ""
        property int months: 1
        Layout.fillWidth: true
        Text {
            objectName: header.months === 1 ? "monthLabel" : "yearLabel"
            text: header.title
            textFormat: Text.PlainText
            font.pixelSize: root.headerSize
            font.weight: Font.Medium
            color: Palette.textMain
        }
        Item { Layout.fillWidth: true }
        ArrowButton {
            objectName: header.previousName
            text: "◀"
            onClicked: root.stepMonths(-header.months)
        }
        ArrowButton {
            objectName: header.nextName
            text: "▶"
            onClicked: root.stepMonths(header.months)
        }
    }

    ColumnLayout {
        id: dayChooser
        objectName: "dayChooser"
        visible: !root.monthly
        Layout.fillWidth: true
        Layout.fillHeight: root.fillsHeight
        spacing: root.rowGap

        Header {
            title: Qt.formatDate(root.date, "yyyy年MM月")
            previousName: "previousMonthBtn"
            nextName: "nextMonthBtn"
        }
        Grid {
            id: weekdayRow
            columns: 7
            Layout.fillWidth: true
            Repeater {
                model: ["日", "一", "二", "三", "四", "五", "六"]
                Text {
                    objectName: "weekday" + index
                    width: weekdayRow.width / 7
                    text: modelData
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: Palette.fontBody
                    font.weight: root.weekdayWeight
                    color: Palette.textLabel
                }
            }
        }
        Grid {
            id: dayGrid
            objectName: "dayGrid"
            columns: 7
            rows: 6
            spacing: 2
            Layout.fillWidth: true
            Layout.fillHeight: root.fillsHeight
            Repeater {
                model: 42
                Rectangle {
                    id: dayCell
                    readonly property int day: CalendarDay.dayOfCell(root.date, index)
                    readonly property bool chosen: day > 0 && day === root.date.getDate()
                    objectName: "dayCell" + index
                    width: (dayGrid.width - 6 * dayGrid.spacing) / 7
                    height: root.fillsHeight ? (dayGrid.height - 5 * dayGrid.spacing) / 6 : 32
                    radius: Palette.radiusField
                    color: chosen ? Palette.accent : Palette.none
                    Text {
                        anchors.centerIn: parent
                        text: dayCell.day > 0 ? String(dayCell.day) : ""
                        textFormat: Text.PlainText
                        font.pixelSize: Palette.fontBody
                        color: dayCell.chosen ? Palette.textOnAccent : Palette.textMain
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.chooseDay(dayCell.day)
                    }
                }
            }
        }
    }

    ColumnLayout {
        id: monthChooser
        objectName: "monthChooser"
        visible: root.monthly
        Layout.fillWidth: true
        spacing: root.rowGap

        Header {
            title: root.date.getFullYear() + "年"
            previousName: "previousYearBtn"
            nextName: "nextYearBtn"
            months: 12
        }
        GridLayout {
            columns: 4
            rowSpacing: 8
            columnSpacing: 8
            Layout.fillWidth: true
            Repeater {
                model: 12
                ChoiceButton {
                    objectName: "monthCell" + index
                    text: (index + 1) + "月"
                    chosen: root.date.getMonth() === index
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: root.chooseMonth(index)
                }
            }
        }
    }
}
