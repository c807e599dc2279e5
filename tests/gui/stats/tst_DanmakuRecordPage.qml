import QtQuick
import QtTest
import Corvalen 1.0
import Tamrisk 1.0
import CorvalenTest 1.0

// The danmaku record page against seeded danmaku: a day's rows in time
// order, the search of that day, the calendar and its month steps, and the
// rule that keeps only answers for the chosen day (in two time zones).
Item {
    id: scene
    width: 1200
    height: 800

    Item {
        id: host
        anchors.fill: parent
    }
    Item {
        id: compactHost
        width: 400
        height: 720
    }

    Component {
        id: pageComponent
        DanmakuRecordPage {
            anchors.fill: parent
        }
    }

    Connections {
        id: loads
        target: DataBaseShow
        property int started: 0
        property int finished: 0
        function onLoadingStarted() { ++started }
        function onLoadingFinished() { ++finished }
    }

    PageTest {
        id: testCase
        name: "DanmakuRecordPage"
        when: windowShown
        pageType: pageComponent
        pageHost: host
        loadCounter: loads

        readonly property date seededDay: new Date(2022, 2, 1, 18, 0)

        function initTestCase() {
            verify(PageTestSeeder.setRoomId(2201))
            verify(PageTestSeeder.seedDanmaku(new Date(2022, 0, 31, 10, 0), "一月最后", 1, "甲"))
            verify(PageTestSeeder.seedDanmaku(new Date(2022, 1, 28, 23, 59, 59), "二月最后一秒", 1, "甲"))
            verify(PageTestSeeder.seedDanmaku(new Date(2022, 2, 1, 0, 0, 0), "<b>三月</b>第一条", 2, "<i>乙</i>"))
            verify(PageTestSeeder.seedDanmaku(new Date(2022, 2, 1, 8, 5), "hello World", 3, "丙"))
            verify(PageTestSeeder.seedDanmaku(new Date(2022, 2, 1, 23, 59, 59), "晚安 world", 4, "丁"))
            verify(PageTestSeeder.seedDanmaku(new Date(2022, 2, 2, 0, 0, 0), "次日", 5, "戊"))
        }

        function rows(page) {
            const list = child(page, "danmakuListView")
            const found = []
            for (let row = 0; row < list.count; ++row) {
                const item = rowItem(list, row)
                found.push(item.userName + "|" + item.messageText + "|" + item.messageTime + "|" + item.messageType)
            }
            return found
        }

        function search(page, text, byButton) {
            const field = child(page, "searchTextField")
            reveal(page, field)
            field.forceActiveFocus()
            field.text = text
            if (byButton)
                mouseClick(child(page, "searchTextFieldButton"))
            else
                keyClick(Qt.Key_Return)
            idle()
        }

        function test_opensOnToday() {
            const started = loads.started
            const page = createPage({}, host)
            compare(loads.started - started, 1)
            const today = new Date()
            compare(localDay(page.selectedDate), localDay(today))
            expectTexts(page, ["弹幕回放", Qt.formatDate(today, "yyyy年MM月"), "◀", "▶", "日", "一", "二",
                               "三", "四", "五", "六", "📽️", "直播间弹幕回放", "搜索"])
            compare(child(page, "searchTextField").placeholderText, "🔍️搜索弹幕内容")
            compare(child(page, "calendarCard").height, 250)
            compare(child(page, "danmakuScrollView").height, 250)
            compare(child(page, "searchTextField").width, 200)
            compare(child(page, "danmakuListView").count, 0)
        }

        function test_dayRowsInTimeOrder() {
            const page = createPage({ selectedDate: seededDay })
            // from the day's first to its last second, nothing of the days around it
            compare(rows(page), ["<i>乙</i>|<b>三月</b>第一条|00:00|0", "丙|hello World|08:05|0", "丁|晚安 world|23:59|0"])
            verify(Qt.colorEqual(child(page, "dayCell2").color, "#e8a798"))  // March 2022 starts on a Tuesday
            // the viewers' texts are shown as they are, never as markup
            const shown = texts(child(page, "danmakuListView"))
            verify(shown.indexOf("<b>三月</b>第一条") >= 0, JSON.stringify(shown))
            for (const item of textItemsShowing(child(page, "danmakuListView"), "<i>乙</i>"))
                compare(item.textFormat, Text.PlainText)
        }

        function test_searchCoversTheChosenDay_data() {
            return [
                { tag: "any case", text: "world", byButton: false, rows: ["丙|hello World|08:05|0", "丁|晚安 world|23:59|0"] },
                { tag: "by the button", text: "三月", byButton: true, rows: ["<i>乙</i>|<b>三月</b>第一条|00:00|0"] },
                { tag: "empty text", text: "", byButton: true, rows: 3 },
                { tag: "another day's text", text: "次日", byButton: false, rows: [] },
            ]
        }
        function test_searchCoversTheChosenDay(data) {
            const page = createPage({ selectedDate: seededDay })
            search(page, data.text, data.byButton)
            if (typeof data.rows === "number")
                compare(rows(page).length, data.rows)
            else
                compare(rows(page), data.rows)
            // another day loads that whole day, the text kept but not applied
            click(page, "dayCell3")
            idle()
            compare(rows(page), ["戊|次日|00:00|0"])
            compare(child(page, "searchTextField").text, data.text)
        }

        // A day the target month lacks becomes that month's last day.
        function test_monthSteps_data() {
            return [
                { tag: "Jan 31 forward", from: [2022, 0, 31], step: 1, to: "2022-02-28", header: "2022年02月", rows: ["甲|二月最后一秒|23:59|0"] },
                { tag: "Mar 31 back", from: [2022, 2, 31], step: -1, to: "2022-02-28", header: "2022年02月", rows: ["甲|二月最后一秒|23:59|0"] },
                { tag: "Jan 30 forward, leap year", from: [2024, 0, 30], step: 1, to: "2024-02-29", header: "2024年02月", rows: [] },
                { tag: "May 31 forward", from: [2022, 4, 31], step: 1, to: "2022-06-30", header: "2022年06月", rows: [] },
                { tag: "Dec 31 forward", from: [2021, 11, 31], step: 1, to: "2022-01-31", header: "2022年01月", rows: ["甲|一月最后|10:00|0"] },
                { tag: "Feb 28 back", from: [2022, 1, 28], step: -1, to: "2022-01-28", header: "2022年01月", rows: [] },
            ]
        }
        function test_monthSteps(data) {
            const page = createPage({ selectedDate: new Date(data.from[0], data.from[1], data.from[2], 12, 0) })
            const started = loads.started
            click(page, data.step > 0 ? "nextMonthBtn" : "previousMonthBtn")
            compare(loads.started - started, 1)
            compare(localDay(page.selectedDate), data.to)
            expectTexts(page, [data.header])
            idle()
            compare(rows(page), data.rows)
        }

        function test_gridClicks() {
            const page = createPage({ selectedDate: seededDay })
            // a blank cell keeps the day and loads it again
            let started = loads.started
            click(page, "dayCell0")
            compare(loads.started - started, 1)
            compare(localDay(page.selectedDate), "2022-03-01")
            idle()
            compare(rows(page).length, 3)
            // the 31st: March 2022 has six weeks' rows, the 31st in the fifth
            compare(child(page, "dayCell32").day, 31)
            compare(child(page, "dayCell33").day, 0)
        }

        // Answers emitted with chosen dates: only the chosen day's is shown.
        function test_answersForAnotherDayAreIgnored_data() {
            return [
                { tag: "same day", date: new Date(2022, 2, 1), shown: true },
                { tag: "same day, late hour", date: new Date(2022, 2, 1, 23, 30), shown: true },
                { tag: "day before", date: new Date(2022, 1, 28), shown: false },
                { tag: "day after", date: new Date(2022, 2, 2), shown: false },
                { tag: "a year later", date: new Date(2023, 2, 1), shown: false },
            ]
        }
        function test_answersForAnotherDayAreIgnored(data) {
            const page = createPage({ selectedDate: seededDay })
            const model = PageTestSeeder.danmakuRecordModel([{ at: new Date(2022, 2, 1, 12, 0), content: "迟到的", uid: 9, uname: "壬" }])
            DataBaseShow.danmakuRecordModelReady(model, data.date)
            compare(rows(page).length, data.shown ? 1 : 3)
            if (data.shown) {
                compare(rows(page), ["壬|迟到的|12:00|0"])
                // an answer without a model empties the list
                DataBaseShow.danmakuRecordModelReady(null, data.date)
                compare(child(page, "danmakuListView").count, 0)
            }
        }

        function test_compactLayout() {
            const page = createPage({ selectedDate: seededDay }, compactHost)
            compare(page.isCompact, true)
            compare(child(page, "calendarCard").height, 220)
            compare(child(page, "danmakuScrollView").height, 200)
            const field = child(page, "searchTextField")
            const button = child(page, "searchTextFieldButton")
            compare(field.width, button.width)
            verify(field.width > 100, "search field " + field.width)
            compare(rows(page).length, 3)
        }
    }
}
