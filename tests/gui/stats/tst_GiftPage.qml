import QtQuick
import QtTest
import Corvalen 1.0
import Tamrisk 1.0
import CorvalenTest 1.0

// The gift statistics page against seeded gift rows: totals and rankings of
// a day and a month, the choosers, the rule that drops answers for another
// selection (run in two time zones), the exports and the compact layout.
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
    Item {
        id: narrowHost
        width: 480
        height: 720
    }

    Component {
        id: pageComponent
        GiftPage {
            anchors.fill: parent
        }
    }

    // Loads started and answered so far, over every page of the test.
    Connections {
        id: loads
        target: DataBaseShow
        property int started: 0
        property int finished: 0
        function onLoadingStarted() { ++started }
        function onLoadingFinished() { ++finished }
        // The period and day of the last answers, as the page asked for them.
        property string statsAsked: ""
        property string rankingAsked: ""
        function onGiftStatsReady(totalValue, totalQuantity, period, date) {
            statsAsked = period + " " + testCase.echoedDay(date)
        }
        function onGiftModelReady(model, period, rankingType, date) {
            rankingAsked = period + " " + testCase.echoedDay(date)
        }
    }

    PageTest {
        id: testCase
        name: "GiftPage"
        when: windowShown
        pageType: pageComponent
        pageHost: host
        loadCounter: loads

        // 10 March 2023, a Friday, in the test's time zone.
        readonly property date seededDay: new Date(2023, 2, 10, 15, 30)

        function initTestCase() {
            verify(PageTestSeeder.setRoomId(2301))
            // February, the day before midnight of the 10th, the 10th from its
            // first to its last second, the 11th.
            verify(PageTestSeeder.seedGift(new Date(2023, 1, 28, 12, 0), "棒棒糖", 1000, 2, 8, "乙乙"))
            verify(PageTestSeeder.seedGift(new Date(2023, 2, 9, 23, 59, 59), "棒棒糖", 1000, 1, 9, "丙"))
            verify(PageTestSeeder.seedGift(new Date(2023, 2, 10, 0, 0, 0), "告白气球", 12345000, 1, 7, "<b>甲</b>"))
            verify(PageTestSeeder.seedGift(new Date(2023, 2, 10, 23, 59, 59), "小心心", 200, 3, 8, "乙乙"))
            verify(PageTestSeeder.seedGift(new Date(2023, 2, 11, 0, 0, 0), "棒棒糖", 1000, 5, 8, "乙乙"))
            // a day of its own for two senders whose uids a JavaScript number would round
            verify(PageTestSeeder.seedGift(new Date(2024, 5, 20, 12, 0), "告白气球", 20000, 1, "18446744073709551615", "最大"))
            verify(PageTestSeeder.seedGift(new Date(2024, 5, 20, 13, 0), "小心心", 10000, 1, "9007199254740993", "大数"))
        }

        function ranking(page) {
            const list = child(page, "rankingListView")
            return { names: column(list, "nameText"), values: column(list, "valueText") }
        }

        function test_opensOnTodayWithItsControls() {
            const started = loads.started
            const page = createPage()
            // the ranking and the totals of today
            compare(loads.started - started, 2)
            const today = new Date()
            compare(localDay(page.selectedDate), localDay(today))
            compare(page.selectedPeriod, 0)
            compare(page.selectedRankingType, 0)
            compare(page.exportBtnRunning, false)
            expectTexts(page, ["礼物统计", "🎁", "📅 日礼物", "📆 月礼物", "日", "一", "六",
                               Qt.formatDate(today, "yyyy年MM月"), "◀", "▶", "单页礼物数",
                               "最低价值(元)", "最高价值(元)", "是否展示时间", "🔄 刷新数据",
                               "📤 按时间导出图片", "📤 导出合并图片", "📂 打开图片文件夹",
                               "礼物个数", "礼物总价值", "礼物排行榜", "价值排行", "数量排行"])
            compare(child(page, "totalBoxesCard").value, "0")
            compare(child(page, "totalValueCard").value, "0.00")
            verify(Qt.colorEqual(child(page, "totalValueCard").valueColor, "#ffb11b"))
            verify(child(page, "dayChooser").visible)
            verify(!child(page, "monthChooser").visible)
            compare(child(page, "rankingListView").count, 0)
            // today's cell is the chosen one
            const cell = child(page, "dayCell" + (new Date(today.getFullYear(), today.getMonth(), 1).getDay() + today.getDate() - 1))
            verify(Qt.colorEqual(cell.color, "#e8a798"))
            // export options: pictures per page from 1 (0 would never end an export) to 50
            const count = child(page, "giftExportCountSpinBox")
            compare([count.from, count.to, count.value, count.editable], [1, 50, 7, true])
            const min = child(page, "giftExportMinValueSpinBox")
            compare([min.from, min.to, min.value], [0, 500, 0])
            const max = child(page, "giftExportMaxValueSpinBox")
            compare([max.from, max.to, max.value], [20, 100000, 100000])
            compare(child(page, "whetherShowTimeToggle").value, true)
            mouseClick(child(page, "whetherShowTimeToggle"))
            compare(child(page, "whetherShowTimeToggle").value, false)
        }

        // A room typed into the main page is stored at once but joined only
        // by 连接房间: the history file has no tables of it. Its page shows
        // what the room has, nothing, and does not say that it could not read.
        function test_aRoomTypedButNotJoinedHasNothingToShow() {
            PageTestSeeder.typeRoomId(2399)
            try {
                const page = createPage({ selectedDate: seededDay, selectedPeriod: 1 })
                compare(child(page, "totalBoxesCard").value, "0")
                compare(child(page, "totalValueCard").value, "0.00")
                compare(child(page, "rankingListView").count, 0)
                verify(!child(page, "unreadNotice").visible, "an empty room said to be unread")
            } finally {
                verify(PageTestSeeder.setRoomId(2301))
            }
        }

        function test_dayAndMonthFromTheHistory() {
            const page = createPage({ selectedDate: seededDay })
            compare(child(page, "totalBoxesCard").value, "4")
            // the application's locale, with its group separators
            compare(child(page, "totalValueCard").value, "12,345.60")
            // names as plain text; values without separators
            compare(ranking(page), { names: ["<b>甲</b>", "乙乙"], values: ["12345.00", "0.60"] })
            const name = findChild(rowItem(child(page, "rankingListView"), 0), "nameText")
            compare(name.textFormat, Text.PlainText)
            verify(Qt.colorEqual(findChild(rowItem(child(page, "rankingListView"), 0), "valueText").color, "#4caf50"))

            let started = loads.started
            click(page, "quantityRankingBtn")
            compare(loads.started - started, 1, "a ranking button reloads the ranking only")
            idle()
            compare(ranking(page), { names: ["乙乙", "<b>甲</b>"], values: ["3", "1"] })

            started = loads.started
            click(page, "monthlyBtn")
            compare(loads.started - started, 2)
            verify(child(page, "monthChooser").visible)
            verify(!child(page, "dayChooser").visible)
            expectTexts(page, ["2023年", "1月", "12月"])
            verify(Qt.colorEqual(child(page, "monthCell2").background.color, "#e8a798"))
            idle()
            compare(child(page, "totalBoxesCard").value, "10")
            compare(child(page, "totalValueCard").value, "12,351.60")
            compare(ranking(page).values, ["8", "1", "1"])
            // month: exports hidden, the options still shown
            verify(child(page, "exportOptions").visible)
            for (const name of ["exportBtnByTime", "exportBtnMerge", "openFolderBtn"])
                verify(!child(page, name).visible, name)
            verify(!findChild(rowItem(child(page, "rankingListView"), 0), "exportUserBtn").visible)

            click(page, "monthCell1")
            idle()
            compare(page.selectedDate.getMonth(), 1)
            compare(child(page, "totalBoxesCard").value, "2")
            click(page, "previousYearBtn")
            idle()
            compare(page.selectedDate.getFullYear(), 2022)
            compare(child(page, "totalBoxesCard").value, "0")
            compare(child(page, "rankingListView").count, 0)
        }

        // Answers emitted with chosen echoes: only one that fits the
        // selection is shown. A date echoed from the program reaches QML at
        // UTC midnight of its day: west of Greenwich a comparison by local
        // date text takes it for the day before.
        function test_answersForAnotherSelectionAreDropped_data() {
            const day = new Date(2023, 2, 10)
            return [
                { tag: "same day", period: 0, type: 0, date: day, shown: true },
                { tag: "same day, other time", period: 0, type: 0, date: new Date(2023, 2, 10, 23, 59), shown: true },
                { tag: "day before", period: 0, type: 0, date: new Date(2023, 2, 9), shown: false },
                { tag: "day after", period: 0, type: 0, date: new Date(2023, 2, 11), shown: false },
                { tag: "other period", period: 1, type: 0, date: day, shown: false },
                { tag: "other ranking", period: 0, type: 1, date: day, shown: false },
            ]
        }
        function test_answersForAnotherSelectionAreDropped(data) {
            const page = createPage({ selectedDate: new Date(2023, 2, 10, 9, 0), selectedRankingType: 0 })
            const before = ranking(page)
            DataBaseShow.giftStatsReady(99.5, 42, data.period, data.date)
            const model = PageTestSeeder.rankingModel(data.type, [{ uid: 5, name: "新", value: 1.5 }])
            DataBaseShow.giftModelReady(model, data.period, data.type, data.date)
            // totals compare period and day only
            const statsShown = data.shown || data.tag === "other ranking"
            compare(child(page, "totalBoxesCard").value, statsShown ? "42" : "4")
            compare(child(page, "totalValueCard").value, statsShown ? "99.50" : "12,345.60")
            compare(ranking(page), data.shown ? { names: ["新"], values: ["1.50"] } : before)
        }

        function test_totalsFormatting_data() {
            return [
                { tag: "zero", value: 0, quantity: 0, shown: ["0", "0.00"] },
                { tag: "grouped", value: 1234567.891, quantity: 12345, shown: ["12345", "1,234,567.89"] },
                { tag: "small", value: 0.5, quantity: 1, shown: ["1", "0.50"] },
            ]
        }
        function test_totalsFormatting(data) {
            const page = createPage({ selectedDate: new Date(2022, 5, 1) })
            DataBaseShow.giftStatsReady(data.value, data.quantity, 0, new Date(2022, 5, 1))
            compare([child(page, "totalBoxesCard").value, child(page, "totalValueCard").value], data.shown)
        }

        // Every month or year step from the 28th to the 31st and from 29
        // February asks for the target month, the day kept inside it; the
        // start day is chosen in the grid, as a user does.
        function test_stepsStayInTheTargetMonth_data() {
            return monthStepCases()
        }
        function test_stepsStayInTheTargetMonth(data) {
            const [year, month, day] = data.start
            const page = createPage({ selectedDate: new Date(year, month, 1, 12, 0) })
            click(page, "dayCell" + (new Date(year, month, 1).getDay() + day - 1))
            if (data.period === 1)
                click(page, "monthlyBtn")
            idle()
            click(page, data.button)
            idle()
            compare(loads.statsAsked, data.period + " " + data.asked)
            compare(loads.rankingAsked, data.period + " " + data.asked)
            compare(localDay(page.selectedDate), data.asked)
            expectTexts(page, [data.header])
        }

        function test_dayGridLayout() {
            // December 2023 starts on a Friday: the 31st needs the sixth row.
            const page = createPage({ selectedDate: new Date(2023, 11, 5) })
            const shown = []
            for (let i = 0; i < 42; ++i)
                shown.push(child(page, "dayCell" + i).day)
            compare(shown.slice(0, 6), [0, 0, 0, 0, 0, 1])
            compare(shown.slice(35, 42), [31, 0, 0, 0, 0, 0, 0])
            verify(Qt.colorEqual(child(page, "dayCell9").color, "#e8a798"))
            // a blank cell keeps the day and reloads it
            const started = loads.started
            click(page, "dayCell40")
            compare(loads.started - started, 2)
            compare(localDay(page.selectedDate), "2023-12-05")
            // October 2023 starts on a Sunday: the 1st stands in the first cell
            page.selectedDate = new Date(2023, 9, 1)
            compare(child(page, "dayCell0").day, 1)
            idle()
        }

        function test_exportButtons() {
            const page = createPage({ selectedDate: seededDay })
            const ends = []
            const done = () => ends.push(true)
            DataBaseShow.exportGiftImagesReady.connect(done)
            for (const name of ["exportBtnByTime", "exportBtnMerge"]) {
                click(page, name)
                compare(page.exportBtnRunning, true)
                for (const button of ["exportBtnByTime", "exportBtnMerge"]) {
                    compare(child(page, button).text, "处理中...")
                    compare(child(page, button).enabled, false)
                }
                tryVerify(() => !page.exportBtnRunning, 20000)
                compare(child(page, "exportBtnByTime").text, "📤 按时间导出图片")
                compare(child(page, "exportBtnMerge").enabled, true)
            }
            const row = rowItem(child(page, "rankingListView"), 0)
            const button = findChild(row, "exportUserBtn")
            clickItem(page, button)
            compare(button.text, "处理中...")
            tryVerify(() => !page.exportBtnRunning, 20000)
            compare(ends.length, 3)
            DataBaseShow.exportGiftImagesReady.disconnect(done)
            idle()

            PagePeers.clearOpenedUrls()
            click(page, "openFolderBtn")
            tryVerify(() => PagePeers.openedUrls().length === 1, 5000)
            verify(/^file:\/\/.*\/giftImageDir$/.test(PagePeers.openedUrls()[0]), PagePeers.openedUrls()[0])
        }

        // Each ranking row hands its sender's exact uid to the per-viewer export.
        function test_exportSenderHandsTheExactUid() {
            const page = createPage({ selectedDate: new Date(2024, 5, 20, 12, 0) })
            const list = child(page, "rankingListView")
            tryCompare(list, "count", 2)
            for (const [row, name] of [[0, "最大"], [1, "大数"]]) {
                const button = findChild(rowItem(list, row), "exportUserBtn")
                clickItem(page, button)
                tryVerify(() => !page.exportBtnRunning, 20000)
                compare(PageTestSeeder.filesIn("giftImageDir/2024-06-20-" + name), ["gift_1.png"], name)
            }
            idle()
        }

        // Narrow widths (a 480 px page, and the 340 px page of a window at its
        // least width, 360 px, inside the main page's margins), with
        // five-digit totals and with none: each figure whole inside its card,
        // the two apart, and the last figure, the calendar's last column, the
        // steps, the month pill and the last ranking button within the page's
        // width (it scrolls only up and down); the month chooser too.
        function test_largeTotalsFitNarrowWindows_data() {
            return [
                { tag: "480 px", width: 480, large: true },
                { tag: "360 px", width: 360, large: true },
                { tag: "360 px window", width: 340, large: true },
                { tag: "360 px window, no gifts", width: 340, large: false },
            ]
        }
        function test_largeTotalsFitNarrowWindows(data) {
            narrowHost.width = data.width
            const day = data.large ? seededDay : new Date(2020, 0, 15, 12, 0)
            const page = createPage({ selectedDate: day }, narrowHost)
            const cards = () => [child(page, "totalBoxesCard").value, child(page, "totalValueCard").value]
            if (data.large) {
                DataBaseShow.giftStatsReady(12345.67, 12345, 0, new Date(2023, 2, 10))
                compare(cards(), ["12345", "12,345.67"])
            } else {
                compare(cards(), ["0", "0.00"])
            }
            settle(page)
            expectFiguresFit(page, ["totalBoxesCard", "totalValueCard"])
            expectInsideWidth(page, "giftCard",
                              ["totalValueCard", "weekday6", "dayCell6", "nextMonthBtn", "monthlyBtn", "quantityRankingBtn"])
            click(page, "monthlyBtn")
            idle()
            expectInsideWidth(page, "giftCard", ["totalValueCard", "nextYearBtn", "monthCell11", "quantityRankingBtn"])
        }

        function test_compactLayout() {
            const page = createPage({ selectedDate: seededDay }, compactHost)
            compare(page.isCompact, true)
            compare(page.titleSize, 20)
            verify(!child(page, "exportOptions").visible)
            for (const name of ["exportBtnByTime", "exportBtnMerge", "openFolderBtn"])
                verify(!child(page, name).visible, name)
            compare(child(page, "refreshBtn").text, "🔄 刷新")
            const row = rowItem(child(page, "rankingListView"), 0)
            compare(row.height, 90)
            verify(!findChild(row, "exportUserBtn").visible)
            verify(child(page, "giftCard").width <= 400)
        }
    }
}
