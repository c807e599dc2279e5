import QtQuick
import QtTest
import Corvalen 1.0
import Tamrisk 1.0
import CorvalenTest 1.0

// The statistics pages while another program holds a history file of an
// earlier version whole (BEGIN EXCLUSIVE on its rollback journal) from
// before the program opened it: no page shows a figure or a list for what
// it could not read, each says so and asks again; once the lock goes they
// show May 2026 as stored: 5 gifts worth 500.00, 3 blind boxes, a sign-in
// and a danmaku. A day's picture export meanwhile says that nothing was
// exported; once the lock goes it exports. The program's first open of the
// history file must be this folder's: it runs alone (CTest entry
// gui_locked_history, on the runner whose working directory holds the card
// pictures).
Item {
    id: scene
    width: 1600
    height: 2000

    Item {
        id: giftHost
        width: 800
        height: 1000
    }
    Item {
        id: boxHost
        x: 800
        width: 800
        height: 1000
    }
    Item {
        id: signInHost
        y: 1000
        width: 800
        height: 1000
    }
    Item {
        id: recordHost
        x: 800
        y: 1000
        width: 800
        height: 1000
    }

    Component {
        id: giftPage
        GiftPage { anchors.fill: parent }
    }
    Component {
        id: boxPage
        BlindboxPage { anchors.fill: parent }
    }
    Component {
        id: signInPage
        SignInPage { anchors.fill: parent }
    }
    Component {
        id: recordPage
        DanmakuRecordPage { anchors.fill: parent }
    }

    PageTest {
        id: testCase
        name: "LockedOlderHistory"
        when: windowShown
        pageHost: giftHost

        readonly property date month: new Date(2026, 4, 15)
        readonly property date day: new Date(2026, 4, 8)
        // A read that meets the lock gives up after the connection's busy
        // wait: the notices come within seconds, not at once.
        readonly property int patience: 30000

        function initTestCase() {
            const rows = []
            for (let d = 1; d <= 5; ++d)
                rows.push({ kind: "gift", at: new Date(2026, 4, d, 20), name: "告白气球", price: 100000, count: 1,
                            uid: 800001, uname: "观众800001" })
            for (let d = 6; d <= 8; ++d)
                rows.push({ kind: "blindBox", at: new Date(2026, 4, d, 20), name: "礼物", price: 2000, count: 1,
                            boxPrice: 1000, uid: 800001, uname: "观众800001" })
            rows.push({ kind: "danmaku", at: new Date(2026, 4, 8, 21), name: "晚上好", uid: 800001, uname: "观众800001" })
            rows.push({ kind: "signIn", at: new Date(2026, 4, 8, 21, 5), streak: 3, uid: 800001, uname: "观众800001" })
            verify(PageTestSeeder.lockOlderHistoryFile(7700, rows),
                   "the history file was opened before this test, or could not be written and locked")
        }
        function cleanupTestCase() {
            PageTestSeeder.releaseHistoryLock()
        }

        function test_noFigureWhileTheFileIsHeldThenTheRightOnes() {
            const pages = {
                gift: openPage(giftPage, giftHost, { selectedPeriod: 1, selectedDate: month, retryInterval: 100 }),
                box: openPage(boxPage, boxHost, { selectedPeriod: 1, selectedDate: month, retryInterval: 100 }),
                signIn: openPage(signInPage, signInHost, { retryInterval: 100 }),
                record: openPage(recordPage, recordHost, { selectedDate: day, retryInterval: 100 }),
            }
            const cards = ["totalBoxesCard", "totalValueCard", "totalProfitCard"]

            // Behind the lock: each page says so, with no figure and no list.
            for (const name in pages)
                tryVerify(() => child(pages[name], "unreadNotice").visible, patience, name + " never says it")
            for (const page of [pages.gift, pages.box]) {
                tryVerify(() => child(page, "totalBoxesCard").value === "—", patience)
                for (const card of cards)
                    compare(child(page, card).value, "—", card)
                compare(child(page, "rankingListView").count, 0)
                expectTexts(page, ["暂时读不到这段时间的记录（可能有其他程序正占用历史记录文件），稍后会自动重新读取。"])
            }
            compare(child(pages.signIn, "signUpRankListView").count, 0)
            expectTexts(pages.signIn, ["暂时读不到签到记录（可能有其他程序正占用历史记录文件），稍后会自动重新读取。"])
            compare(child(pages.record, "danmakuListView").count, 0)
            expectTexts(pages.record,
                        ["暂时读不到这一天的弹幕记录（可能有其他程序正占用历史记录文件），稍后会自动重新读取。"])

            // The day of the month's last gift, and its export: a day it
            // cannot read is not exported, and the page says so.
            const gift = pages.gift
            gift.choosePeriod(0)
            gift.chooseDate(new Date(2026, 4, 5))
            tryVerify(() => child(gift, "unreadNotice").visible, patience)
            click(gift, "exportBtnByTime")
            tryVerify(() => !gift.exportBtnRunning, patience)
            verify(child(gift, "exportNotice").visible)
            expectTexts(gift, ["没有导出：暂时读不到这一天的记录（可能有其他程序正占用历史记录文件），请稍后再试。"])
            compare(PageTestSeeder.filesIn("giftImageDir/2026-05-05"), [])
            gift.choosePeriod(1)

            // The lock goes: the pages ask again and show what is stored.
            PageTestSeeder.releaseHistoryLock()
            tryCompare(child(pages.gift, "totalBoxesCard"), "value", "5", patience)
            tryCompare(child(pages.gift, "totalValueCard"), "value", "500.00", patience)
            tryCompare(child(pages.gift, "rankingListView"), "count", 1, patience)
            tryCompare(child(pages.box, "totalBoxesCard"), "value", "3", patience)
            tryCompare(child(pages.box, "totalValueCard"), "value", "6.00", patience)
            tryCompare(child(pages.box, "totalProfitCard"), "value", "3.00", patience)
            tryCompare(child(pages.box, "rankingListView"), "count", 1, patience)
            tryCompare(child(pages.signIn, "signUpRankListView"), "count", 1, patience)
            tryCompare(child(pages.record, "danmakuListView"), "count", 1, patience)
            for (const name in pages)
                tryVerify(() => !child(pages[name], "unreadNotice").visible, patience, name + " still says it")

            gift.choosePeriod(0)
            tryCompare(child(gift, "totalValueCard"), "value", "100.00", patience)
            click(gift, "exportBtnByTime")
            verify(!child(gift, "exportNotice").visible)
            tryVerify(() => !gift.exportBtnRunning, patience)
            verify(!child(gift, "exportNotice").visible)
            compare(PageTestSeeder.filesIn("giftImageDir/2026-05-05"), ["gift_1.png"])
        }
    }
}
