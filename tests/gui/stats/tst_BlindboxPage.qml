import QtQuick
import QtTest
import Corvalen 1.0
import Tamrisk 1.0
import CorvalenTest 1.0

// The blind-box statistics page against seeded openings: the three totals
// with the profit, the profit ranking and its colours, answers that do not
// fit the selection (or belong to the gift page), exports, compact layout.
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
        BlindboxPage {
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
        // The period and day of the last answers, as the page asked for them.
        property string statsAsked: ""
        property string rankingAsked: ""
        function onBlindBoxStatsReady(totalValue, totalQuantity, totalProfit, period, date) {
            statsAsked = period + " " + testCase.echoedDay(date)
        }
        function onBlindBoxModelReady(model, period, rankingType, date) {
            rankingAsked = period + " " + testCase.echoedDay(date)
        }
    }

    PageTest {
        id: testCase
        name: "BlindboxPage"
        when: windowShown
        pageType: pageComponent
        pageHost: host
        loadCounter: loads

        readonly property date seededDay: new Date(2021, 5, 15, 20, 0)

        function initTestCase() {
            verify(PageTestSeeder.setRoomId(2101))
            // (at, gift out, its price, count, box, box price, uid, name); prices in thousandths
            verify(PageTestSeeder.seedBlindBox(new Date(2021, 5, 14, 23, 59, 59), "棒棒糖", 1000, 1, "心动盲盒", 1500, 9, "丙"))
            verify(PageTestSeeder.seedBlindBox(new Date(2021, 5, 15, 0, 0, 0), "情书", 15000, 2, "心动盲盒", 10000, 7, "<i>甲</i>"))
            verify(PageTestSeeder.seedBlindBox(new Date(2021, 5, 15, 12, 0), "小花花", 3000, 1, "至尊盲盒", 15300, 8, "乙"))
            verify(PageTestSeeder.seedBlindBox(new Date(2021, 5, 15, 13, 0), "情书", 10000, 1, "心动盲盒", 10000, 10, "丁"))
            verify(PageTestSeeder.seedBlindBox(new Date(2021, 5, 16, 0, 0, 0), "情书", 15000, 1, "心动盲盒", 10000, 8, "乙"))
        }

        function cards(page) {
            return ["totalBoxesCard", "totalValueCard", "totalProfitCard"].map(name => child(page, name).value)
        }

        function ranking(page) {
            const list = child(page, "rankingListView")
            return { names: column(list, "nameText"), values: column(list, "valueText") }
        }

        function test_opensWithItsTextsAndControls() {
            const started = loads.started
            const page = createPage()
            compare(loads.started - started, 2)
            expectTexts(page, ["盲盒统计", "📦", "📅 日盲盒", "📆 月盲盒", "单页盲盒数", "最低价值(元)",
                               "最高价值(元)", "导出图片是否展示时间", "🔄 刷新数据", "📤 按时间导出图片",
                               "📤 导出合并图片", "📂 打开图片文件夹", "盲盒个数", "盲盒总价值", "总盈亏",
                               "盲盒排行榜", "价值排行", "数量排行", "盈亏排行"])
            compare(cards(page), ["0", "0.00", "0.00"])
            verify(Qt.colorEqual(child(page, "totalProfitCard").valueColor, "#4caf50"))
            verify(child(page, "blindboxCardContent"))
            verify(child(page, "refreshBtn"))
            const count = child(page, "boxExportCountSpinBox")
            compare([count.from, count.to, count.value], [1, 50, 7])
            compare([child(page, "boxExportMinValueSpinBox").from, child(page, "boxExportMinValueSpinBox").value], [0, 0])
            compare([child(page, "boxExportMaxValueSpinBox").from, child(page, "boxExportMaxValueSpinBox").value], [20, 100000])
            // the three cards share the width
            const widths = ["totalBoxesCard", "totalValueCard", "totalProfitCard"].map(name => child(page, name).width)
            verify(Math.abs(widths[0] - widths[2]) < 1 && Math.abs(widths[1] - widths[2]) < 1, JSON.stringify(widths))
        }

        function test_profitOfTheDay() {
            const page = createPage({ selectedDate: seededDay })
            // a loss overall: the locale's minus sign, still in green
            compare(cards(page), ["4", "43.00", "-2.30"])
            compare(ranking(page), { names: ["<i>甲</i>", "丁", "乙"], values: ["30.00", "10.00", "3.00"] })

            click(page, "profitRankingBtn")
            compare(page.selectedRankingType, 2)
            idle()
            compare(ranking(page), { names: ["<i>甲</i>", "丁", "乙"], values: ["10.00", "0.00", "-12.30"] })
            const list = child(page, "rankingListView")
            const colours = [0, 1, 2].map(row => findChild(rowItem(list, row), "valueText").color)
            verify(Qt.colorEqual(colours[0], "#4caf50"))
            verify(Qt.colorEqual(colours[1], "#4caf50"), "breaking even is no loss")
            verify(Qt.colorEqual(colours[2], "#f44336"))
            // the loser still stands on the podium
            verify(Qt.colorEqual(findChild(rowItem(list, 2), "badge").color, "#e8a798"))

            click(page, "quantityRankingBtn")
            idle()
            compare(ranking(page).values, ["2", "1", "1"])
            click(page, "monthlyBtn")
            idle()
            compare(cards(page), ["6", "59.00", "2.20"])
        }

        // Answers with chosen echoes, the gift page's answers included.
        function test_answersThatDoNotFitAreDropped_data() {
            const day = new Date(2021, 5, 15)
            return [
                { tag: "fits", signal: "blindBox", period: 0, type: 2, date: day, stats: true, ranking: true },
                { tag: "day before", signal: "blindBox", period: 0, type: 2, date: new Date(2021, 5, 14), stats: false, ranking: false },
                { tag: "day after", signal: "blindBox", period: 0, type: 2, date: new Date(2021, 5, 16), stats: false, ranking: false },
                { tag: "month", signal: "blindBox", period: 1, type: 2, date: day, stats: false, ranking: false },
                { tag: "value ranking", signal: "blindBox", period: 0, type: 0, date: day, stats: true, ranking: false },
                { tag: "gift page's", signal: "gift", period: 0, type: 2, date: day, stats: false, ranking: false },
            ]
        }
        function test_answersThatDoNotFitAreDropped(data) {
            const page = createPage({ selectedDate: seededDay, selectedRankingType: 2 })
            const before = ranking(page)
            const model = PageTestSeeder.rankingModel(data.type, [{ uid: 5, name: "新", value: -1.25 }])
            if (data.signal === "gift") {
                DataBaseShow.giftStatsReady(99, 42, data.period, data.date)
                DataBaseShow.giftModelReady(model, data.period, data.type, data.date)
            } else {
                DataBaseShow.blindBoxStatsReady(12345.6, 42, -12.3, data.period, data.date)
                DataBaseShow.blindBoxModelReady(model, data.period, data.type, data.date)
            }
            compare(cards(page), data.stats ? ["42", "12,345.60", "-12.30"] : ["4", "43.00", "-2.30"])
            compare(ranking(page), data.ranking ? { names: ["新"], values: ["-1.25"] } : before)
        }

        function test_lateAnswerOfAnEarlierRankingIsDropped() {
            const page = createPage({ selectedDate: seededDay })
            click(page, "profitRankingBtn")
            click(page, "valueRankingBtn")
            idle()
            compare(ranking(page).values, ["30.00", "10.00", "3.00"])
            // the profit answer arriving only now
            DataBaseShow.blindBoxModelReady(PageTestSeeder.rankingModel(2, [{ uid: 5, name: "新", value: 9 }]), 0, 2,
                                            new Date(2021, 5, 15))
            compare(ranking(page).values, ["30.00", "10.00", "3.00"])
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

        function test_exportButtons() {
            const page = createPage({ selectedDate: seededDay })
            for (const name of ["exportBtnByTime", "exportBtnMerge"]) {
                click(page, name)
                compare(page.exportBtnRunning, true)
                compare(child(page, "exportBtnByTime").text, "处理中...")
                compare(child(page, "exportBtnMerge").enabled, false)
                tryVerify(() => !page.exportBtnRunning, 20000)
            }
            // the gift page's export end leaves this page's buttons alone
            page.exportBtnRunning = true
            DataBaseShow.exportGiftImagesReady()
            compare(page.exportBtnRunning, true)
            DataBaseShow.exportBlindBoxImagesReady()
            compare(page.exportBtnRunning, false)
            idle()
            PagePeers.clearOpenedUrls()
            click(page, "openFolderBtn")
            tryVerify(() => PagePeers.openedUrls().length === 1, 5000)
            verify(/^file:\/\/.*\/blindBoxImageDir$/.test(PagePeers.openedUrls()[0]), PagePeers.openedUrls()[0])
        }

        // Narrow widths (a 480 px page, and the 340 px page of a window at its
        // least width, 360 px, inside the main page's margins), with
        // five-digit totals and with none: each figure whole inside its card,
        // none running into the next, and the profit figure, the calendar's
        // last column, the steps, the month pill and the profit ranking all
        // within the page's width (it scrolls only up and down); the month
        // chooser too.
        function test_largeTotalsFitNarrowWindows_data() {
            return [
                { tag: "480 px", width: 480, large: true },
                { tag: "360 px", width: 360, large: true },
                { tag: "360 px window", width: 340, large: true },
                { tag: "360 px window, nothing opened", width: 340, large: false },
            ]
        }
        function test_largeTotalsFitNarrowWindows(data) {
            narrowHost.width = data.width
            const day = data.large ? seededDay : new Date(2021, 0, 15, 12, 0)
            const page = createPage({ selectedDate: day }, narrowHost)
            if (data.large) {
                DataBaseShow.blindBoxStatsReady(12345.67, 12345, -12345.6, 0, new Date(2021, 5, 15))
                compare(cards(page), ["12345", "12,345.67", "-12,345.60"])
            } else {
                compare(cards(page), ["0", "0.00", "0.00"])
            }
            settle(page)
            expectFiguresFit(page, ["totalBoxesCard", "totalValueCard", "totalProfitCard"])
            expectInsideWidth(page, "blindboxCard",
                              ["totalProfitCard", "weekday6", "dayCell6", "nextMonthBtn", "monthlyBtn", "profitRankingBtn"])
            click(page, "monthlyBtn")
            idle()
            expectInsideWidth(page, "blindboxCard", ["totalProfitCard", "nextYearBtn", "monthCell11", "profitRankingBtn"])
        }

        function test_compactLayout() {
            const page = createPage({ selectedDate: seededDay }, compactHost)
            compare(page.isCompact, true)
            verify(!child(page, "exportOptions").visible)
            for (const name of ["exportBtnByTime", "exportBtnMerge", "openFolderBtn"])
                verify(!child(page, name).visible, name)
            compare(child(page, "refreshBtn").text, "🔄 刷新")
            compare(rowItem(child(page, "rankingListView"), 0).height, 90)
        }
    }
}
