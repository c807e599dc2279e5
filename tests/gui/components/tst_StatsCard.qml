import QtQuick
import QtTest
import Corvalen 1.0
import CorvalenTest 1.0

// The statistics card and the overview page built from it.
Item {
    id: scene
    width: 800
    height: 600

    Item {
        id: host
        width: 600
        height: 400
    }

    PageTest {
        id: testCase
        name: "StatsCard"
        when: windowShown

        Component {
            id: card
            StatsCard { x: 100; y: 100 }
        }
        Component {
            id: statsPage
            StatsPage { width: 1200; height: 800 }
        }

        function test_defaults() {
            const c = createTemporaryObject(card, host)
            compare(c.title, "")
            compare(c.value, "0")
            compare(c.subtitle, "")
            verify(Qt.colorEqual(c.valueColor, "#e8a798"))
            compare(c.width, 120)
            compare(c.height, 100)
            compare(c.radius, 8)
            verify(Qt.colorEqual(c.color, "#ffffff"))
            compare(c.border.width, 0)
            compare(child(c, "valueText").font.pixelSize, 28)
            compare(child(c, "valueText").font.bold, true)
            compare(child(c, "titleText").font.pixelSize, 12)
            verify(Qt.colorEqual(child(c, "titleText").color, "#666666"))
            compare(child(c, "subtitleText").font.pixelSize, 10)
            verify(Qt.colorEqual(child(c, "subtitleText").color, "#999999"))
            compare(child(c, "shadowEffect").visible, false)
        }

        function test_linesStayCentred() {
            const c = createTemporaryObject(card, host, { title: "礼物个数", value: "12" })
            const lines = child(c, "lines")
            const value = child(c, "valueText")
            const title = child(c, "titleText")
            compare(child(c, "subtitleText").visible, false)
            compare(lines.height, value.height + 8 + title.height)
            verify(Math.abs(lines.y - (c.height - lines.height) / 2) <= 0.5, lines.y)
            const twoLines = lines.height

            c.subtitle = "较昨日 +12%"
            compare(child(c, "subtitleText").visible, true)
            tryVerify(() => lines.height > twoLines)  // the column lays out before the next frame
            verify(Math.abs(lines.y - (c.height - lines.height) / 2) <= 0.5, lines.y)
            verify(Math.abs(value.x + value.width / 2 - lines.width / 2) <= 0.5)
            verify(Math.abs(title.x + title.width / 2 - lines.width / 2) <= 0.5)
        }

        function test_valueShowsAssignedText_data() {
            return [
                { tag: "integer", value: 15, shown: "15" },
                { tag: "large integer", value: 1234567, shown: "1234567" },
                { tag: "formatted", value: "1,258.00", shown: "1,258.00" },
                { tag: "markup stays text", value: "<b>x</b>", shown: "<b>x</b>" },
            ]
        }
        function test_valueShowsAssignedText(data) {
            const c = createTemporaryObject(card, host)
            c.value = data.value
            compare(child(c, "valueText").text, data.shown)
            compare(child(c, "valueText").textFormat, Text.PlainText)
        }

        function test_hoverLiftsAndShowsShadow() {
            const c = createTemporaryObject(card, host, { valueColor: "#ffb11b" })
            mouseMove(host, 10, 10)
            compare(c.y, 100)
            mouseMove(c, 60, 50)
            tryCompare(child(c, "shadowEffect"), "visible", true)
            verify(c.y > 97, "lifted without animation")
            tryCompare(c, "y", 97, 2000)
            mouseMove(host, 10, 10)
            tryCompare(child(c, "shadowEffect"), "visible", false)
            tryCompare(c, "y", 100, 2000)
        }

        function test_verticalMovesSlide() {
            const c = createTemporaryObject(card, host)
            c.y = 200
            verify(c.y < 200)
            tryCompare(c, "y", 200, 2000)
        }

        function test_statsPageFigures() {
            const page = createTemporaryObject(statsPage, host)
            const cards = []
            const collect = item => {
                for (let i = 0; i < item.children.length; ++i) {
                    const child = item.children[i]
                    if (child.valueColor !== undefined && child.subtitle !== undefined)
                        cards.push([child.title, child.value, child.subtitle, String(child.valueColor)])
                    else
                        collect(child)
                }
            }
            collect(page.contentItem)
            compare(cards, [
                ["当前观看人数", "1,258", "", "#e8a798"],
                ["新增关注", "24", "", "#6a5acd"],
                ["收到礼物", "18", "", "#ffb11b"],
                ["弹幕数量", "0", "", "#4caf50"],
                ["今日弹幕", "1,456", "较昨日 +12%", "#4caf50"],
                ["今日关注", "89", "较昨日 +23%", "#6a5acd"],
                ["今日礼物", "156", "较昨日 +8%", "#ffb11b"],
                ["峰值观看", "2,344", "17:30 达到", "#e8a798"],
            ])
            compare(child(page, "pageTitle").text, "直播数据统计")
            compare(child(page, "overviewCard").height, 350)
            compare(child(page, "historyCard").height, 250)
            compare(child(page, "detailCard").height, 200)
        }
    }
}
