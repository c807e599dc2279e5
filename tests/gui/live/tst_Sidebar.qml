import QtQuick
import QtTest
import Corvalen 1.0
import CorvalenTest 1.0

// The navigation column: sixteen entries in their order with their icons
// and names, a click marks the entry and reports its id, and the column
// scrolls when the window is lower than its entries.
Item {
    id: scene
    width: 400
    height: 1300

    Item {
        id: host
        width: 200
        height: 1300
    }

    PageTest {
        id: testCase
        name: "Sidebar"
        when: windowShown

        Component {
            id: sidebarComponent
            Sidebar {
                height: 1200
            }
        }

        SignalSpy {
            id: pageSpy
            signalName: "pageChanged"
        }

        readonly property var expected: [
            ["GiftDisplayConfig", [0x2728], "礼物配置"],
            ["DailyTopic", [0x1F4A1], "每日话题"],
            ["Danmaku", [0x1F4AC], "实时弹幕"],
            ["DanmakuRecord", [0x1F4FD, 0xFE0F], "弹幕回放"],
            ["LoginInfo", [0x1F464], "登录管理"],
            ["TimedDanmaku", [0x23F0, 0xFE0F], "定时弹幕"],
            ["Welcome", [0x1F44B], "弹幕欢迎"],
            ["AiResponse", [0x1F916], "AI回答"],
            ["DrawByLot", [0x1F3B2], "互动抽签"],
            ["SignIn", [0x270D, 0xFE0F], "签到相关"],
            ["Thanks", [0x1F64F], "感谢互动"],
            ["Gift", [0x1F381], "礼物统计"],
            ["Blindbox", [0x1F4E6], "盲盒统计"],
            ["PK", [0x2694, 0xFE0F], "PK 相关"],
            ["Blacklist", [0x1F6AB], "黑名单"],
            ["Settings", [0x2699, 0xFE0F], "设置"],
        ]

        function entry(sidebar, page) {
            return findChild(sidebar, "entry_" + page)
        }

        function codePoints(text) {
            const points = []
            for (let i = 0; i < text.length; ) {
                const point = text.codePointAt(i)
                points.push(point)
                i += point > 0xFFFF ? 2 : 1
            }
            return points
        }

        function test_entriesInOrder() {
            const sidebar = createTemporaryObject(sidebarComponent, host)
            compare(sidebar.width, 70)
            verify(Qt.colorEqual(sidebar.color, "#ffffff"))
            compare(sidebar.currentPage, "DailyTopic")
            let previousY = -1
            for (const [page, icon, text] of expected) {
                const item = entry(sidebar, page)
                verify(item, page)
                compare(item.width, 70)
                compare(item.height, 70)
                const y = item.mapToItem(sidebar, 0, 0).y
                compare(y, previousY < 0 ? 20 : previousY + 70, page)   // 20 px below the top, no spacing
                previousY = y
                compare(codePoints(findChild(item, "icon").text), icon, page)
                compare(findChild(item, "icon").font.pixelSize, 20)
                compare(findChild(item, "label").text, text)
                compare(findChild(item, "label").font.pixelSize, 9)
                verify(Qt.colorEqual(findChild(item, "label").color, "#333333"))
                compare(findChild(item, "currentBar").visible, page === "DailyTopic", page)
            }
        }

        function test_clickMarksAndReports() {
            const sidebar = createTemporaryObject(sidebarComponent, host, { currentPage: "Danmaku" })
            pageSpy.target = sidebar
            pageSpy.clear()
            compare(findChild(entry(sidebar, "Danmaku"), "currentBar").visible, true)
            const bar = findChild(entry(sidebar, "Danmaku"), "currentBar")
            compare(bar.width, 3)
            verify(Qt.colorEqual(bar.color, "#e8a798"))

            mouseClick(entry(sidebar, "Gift"))
            compare(pageSpy.count, 1)
            compare(pageSpy.signalArguments[0][0], "Gift")
            compare(sidebar.currentPage, "Gift")
            compare(findChild(entry(sidebar, "Gift"), "currentBar").visible, true)
            compare(findChild(entry(sidebar, "Danmaku"), "currentBar").visible, false)

            // the current entry reports again; the main page decides
            mouseClick(entry(sidebar, "Gift"), 5, 65)
            compare(pageSpy.count, 2)
            compare(pageSpy.signalArguments[1][0], "Gift")
        }

        function test_scrollsWhenLowerThanItsEntries() {
            const sidebar = createTemporaryObject(sidebarComponent, host, { height: 400 })
            const scrollBar = findChild(sidebar, "scrollBar")
            verify(scrollBar)
            compare(scrollBar.width, 5)
            verify(scrollBar.size < 1, "size " + scrollBar.size)
            // the last entry is out of sight until the column is scrolled
            const last = entry(sidebar, "Settings")
            verify(last.mapToItem(sidebar, 0, 0).y > sidebar.height)
            scrollBar.position = 1 - scrollBar.size
            tryVerify(() => last.mapToItem(sidebar, 0, 70).y <= sidebar.height + 1, 2000)
            mouseClick(last)
            compare(sidebar.currentPage, "Settings")

            const tall = createTemporaryObject(sidebarComponent, host, { height: 1200 })
            compare(findChild(tall, "scrollBar").size, 1)
        }
    }
}
