import QtQuick
import QtTest
import Corvalen 1.0
import Tamrisk 1.0
import CorvalenTest 1.0

// The daily topic page with the program's own topic manager asking a
// loopback maker stand-in: loading, topics, failures, refreshes, and the
// web search a click opens (recorded, never opened).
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
        width: 360
        height: 720
    }

    Component {
        id: pageComponent
        DailyTopicPage {
            anchors.fill: parent
        }
    }

    PageTest {
        id: testCase
        name: "DailyTopicPage"
        when: windowShown
        pageType: pageComponent
        pageHost: host

        readonly property string threeTopics: JSON.stringify({ topics: [
            { topic: "<b>夜宵</b>吃什么", inspiration: "a b&c#d 中文/?=" },
            { topic: "周末去哪", inspiration: "周末" },
            { topic: "最近的电影", inspiration: "电影" },
        ] })

        function init() {
            DailyTopicManager.clearTopics()
            PagePeers.clearRequests()
            PagePeers.clearOpenedUrls()
            PageTestSeeder.setRobotAccount(2601, "机器人", String(PageTestSeeder.pictureUrl()))
        }

        function topicsSettled() {
            tryVerify(() => !DailyTopicManager.isLoading, 15000, "still loading")
        }

        // status area, list and summary shown
        function parts(page) {
            return [child(page, "statusArea").visible, child(page, "topicScrollView").visible,
                    child(page, "summarySection").visible]
        }

        function test_noAccountLoadsNothing() {
            PageTestSeeder.setRobotAccount(0, "", "")
            const page = createPage()
            expectTexts(page, ["每日话题", "💡", "🔄 刷新话题"])
            compare(parts(page), [false, false, false])
            mouseClick(child(page, "refreshButton"))
            compare(DailyTopicManager.isLoading, false)
            compare(parts(page), [false, false, false])
            // a request of a later refresh with an account arrives after any
            // request of the click above: it must be the only one
            PageTestSeeder.setRobotAccount(2601, "机器人", "")
            PagePeers.scriptTopics(200, "ok", threeTopics)
            mouseClick(child(page, "refreshButton"))
            topicsSettled()
            compare(PagePeers.topicRequests(), 1)
        }

        function test_loadingThenTopics() {
            PagePeers.scriptTopics(200, "ok", threeTopics, 1500)
            const page = createPage()
            const button = child(page, "refreshButton")
            tryVerify(() => DailyTopicManager.isLoading, 5000)
            compare(button.text, "加载中...")
            compare(button.enabled, false)
            verify(Qt.colorEqual(button.background.color, "#cccccc"))
            compare(child(page, "statusIcon").text, "⏳")
            compare(child(page, "statusText").text, "正在加载话题...")
            verify(Qt.colorEqual(child(page, "statusText").color, "#666666"))
            compare(parts(page), [true, false, false])
            topicsSettled()
            compare(PagePeers.lastTopicUid(), "2601")
            compare(parts(page), [false, true, true])
            const list = child(page, "topicListView")
            compare(column(list, "topicText"), ["<b>夜宵</b>吃什么", "周末去哪", "最近的电影"])
            compare(findChild(rowItem(list, 0), "topicText").textFormat, Text.PlainText)
            compare([0, 1, 2].map(row => texts(findChild(rowItem(list, row), "numberCircle"))[0]),
                    ["1", "2", "3"])
            compare(child(page, "summaryText").text, "📊 共 3 个话题")
            compare(child(page, "hintText").text, "提示：点击话题可用 Bing 搜索关键词")
            compare(button.text, "🔄 刷新话题")

            // a refresh hands back the same topics at once, without asking
            const model = list.model
            const loading = []
            const watch = () => loading.push(DailyTopicManager.isLoading)
            DailyTopicManager.isLoadingChanged.connect(watch)
            mouseClick(button)
            DailyTopicManager.isLoadingChanged.disconnect(watch)
            compare(loading, [])
            compare(list.model, model)
            compare(PagePeers.topicRequests(), 1)
            // a page opened anew shows them at once
            const again = createPage()
            compare(child(again, "topicListView").count, 3)
            compare(PagePeers.topicRequests(), 1)

            // without an account a refresh empties the card
            PageTestSeeder.setRobotAccount(0, "", "")
            mouseClick(button)
            compare(parts(page), [false, false, false])
            compare(PagePeers.topicRequests(), 1)
        }

        // The robot's uid reaches the maker's server exactly, beyond 2^53 too.
        function test_robotUidAsked_data() {
            return [
                { tag: "above 2^53", uid: "9007199254740993" },
                { tag: "largest", uid: "18446744073709551615" },
            ]
        }
        function test_robotUidAsked(data) {
            PageTestSeeder.setRobotAccount(data.uid, "大号", "")
            PagePeers.scriptTopics(200, "ok", threeTopics)
            const page = createPage()
            topicsSettled()
            compare(PagePeers.topicRequests(), 1)
            compare(PagePeers.lastTopicUid(), data.uid)
            compare(DailyTopicManager.errorMessage, "")
            compare(child(page, "topicListView").count, 3)
        }

        function test_failuresShowTheManagersText_data() {
            return [
                { tag: "empty list", code: 200, message: "ok", data: JSON.stringify({ topics: [] }), error: "返回的话题列表为空" },
                { tag: "refused", code: 500, message: "busy", data: "", error: "加载失败: busy" },
            ]
        }
        function test_failuresShowTheManagersText(data) {
            PagePeers.scriptTopics(data.code, data.message, data.data)
            const page = createPage()
            topicsSettled()
            compare(parts(page), [true, false, false])
            compare(child(page, "statusIcon").text, "⚠️")
            compare(child(page, "statusText").text, data.error)
            verify(Qt.colorEqual(child(page, "statusText").color, "#f44336"))
            // a refresh asks again
            PagePeers.scriptTopics(200, "ok", threeTopics)
            mouseClick(child(page, "refreshButton"))
            topicsSettled()
            compare(PagePeers.topicRequests(), 2)
            compare(parts(page), [false, true, true])
        }

        // At the window's least width the hint is shown whole, beside the
        // count and inside the card, however many lines it takes.
        function test_hintReadableWhenNarrow() {
            PagePeers.scriptTopics(200, "ok", threeTopics)
            const page = createPage({}, narrowHost)
            topicsSettled()
            const hint = child(page, "hintText")
            const summary = child(page, "summaryText")
            const card = child(page, "topicCard")
            tryVerify(() => hint.visible && hint.width > 0, 5000)
            verify(!hint.truncated, "the hint is cut")
            verify(hint.contentWidth <= hint.width + 1, "the hint runs past its place: " + hint.contentWidth)
            const left = hint.mapToItem(card, 0, 0).x
            verify(left >= summary.mapToItem(card, 0, 0).x + summary.width, "the hint covers the count")
            verify(left + hint.width <= card.width, "the hint leaves the card")
        }

        // The keyword travels percent-encoded as the search's `q`.
        function test_clickOpensTheSearch() {
            PagePeers.scriptTopics(200, "ok", threeTopics)
            const page = createPage({}, compactHost)
            topicsSettled()
            tryCompare(child(page, "topicScrollView"), "height", 400, 5000)
            const list = child(page, "topicListView")
            mouseClick(rowItem(list, 0))
            mouseClick(rowItem(list, 2))
            tryVerify(() => PagePeers.openedUrls().length === 2, 5000)
            compare(PagePeers.openedUrls(), [
                "https://www.bing.com/search?q=a%20b%26c%23d%20%E4%B8%AD%E6%96%87%2F%3F%3D",
                "https://www.bing.com/search?q=%E7%94%B5%E5%BD%B1",
            ])
        }
    }
}
