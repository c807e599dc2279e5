import QtQuick
import QtTest
import Corvalen 1.0
import Tamrisk 1.0
import CorvalenTest 1.0

// The PK page: its two settings written through, the opponent read when
// the page opens and again on every PK start while it is open, the
// audience ranking, plain-text names and the compact layout.
Item {
    id: scene
    width: 1200
    height: 1000

    Item {
        id: host
        width: 1200
        height: 1000
    }

    Component {
        id: pageComponent
        PKPage {}
    }

    PageTest {
        id: testCase
        name: "PKPage"
        when: windowShown

        // A fresh opponent uid for each PK start (a repeated uid is refused).
        property int nextUid: 900000

        function initTestCase() {
            // settings are saved for a logged-in account only
            PageTestSeeder.setRobotAccount(4242, "机器人", "", true)
            verify(PageTestSeeder.setRoomId(4242))
        }

        function startPk(opponent, audiences) {
            opponent.uid = nextUid++
            PageTestSeeder.setPkOpponent(opponent, audiences)
            return opponent.uid
        }

        function createPage(width) {
            const page = createTemporaryObject(pageComponent, host, { width: width || 1200, height: 1000 })
            verify(page)
            return page
        }

        function modelTexts(page, repeaterName, field) {
            const repeater = child(page, repeaterName)
            const values = []
            for (let i = 0; i < repeater.count; ++i) values.push(String(repeater.itemAt(i).modelData[field]))
            return values
        }

        // Twenty viewers, two of them without a uid, highest contribution first.
        function twentyViewers() {
            const list = []
            for (let i = 0; i < 20; ++i) {
                list.push({ uid: i === 4 || i === 11 ? 0 : 1000 + i, uname: "观众" + i, level: i,
                            guardLevel: i < 2 ? 1 : (i < 5 ? 3 : 0), contribution: 1000 - i * 10 })
            }
            return list
        }

        function rankRows(list) {
            list.forceLayout()
            const rows = []
            for (let i = 0; i < list.count; ++i) {
                list.positionViewAtIndex(i, 0)
                rows.push(list.itemAtIndex(i))
            }
            return rows
        }

        function test_emptyBeforeAnyOpponent() {
            PageTestSeeder.setPkOpponent({}, [])  // the state before the first PK
            const page = createPage()
            compare(child(page, "oppositeUserNameText").text, "")
            compare(child(page, "oppositeUserUidText").text, "ID: 0")
            compare(modelTexts(page, "statsRepeater", "value"), ["0", "0", "0"])
            compare(modelTexts(page, "statsRepeater", "label"), ["粉丝", "舰长", "在线"])
            compare(modelTexts(page, "baseStatsRepeater", "value"), ["0", "0", "0"])
            compare(modelTexts(page, "baseStatsRepeater", "label"), ["舰长在线", "提督以上", "高能榜总贡献"])
            compare(modelTexts(page, "baseStatsRepeater", "icon"), ["🚢", "💎", "⚡"])
            compare(child(page, "audiencesRankListView").count, 0)
            compare(child(page, "avatarMask").visible, false)
            compare(child(page, "pageTitle").text, "PK对手信息")
        }

        // Uids a JavaScript number would round are shown exactly.
        function test_opponentUidShownExactly_data() {
            return [
                { tag: "above 2^53", uid: "9007199254740993" },
                { tag: "largest", uid: "18446744073709551615" },
            ]
        }
        function test_opponentUidShownExactly(data) {
            const page = createPage()
            PageTestSeeder.setPkOpponent({ uid: data.uid, uname: "大号对手" }, [])
            tryCompare(child(page, "oppositeUserNameText"), "text", "大号对手", 5000)
            compare(child(page, "oppositeUserUidText").text, "ID: " + data.uid)
        }

        function test_pkStartWhileOpenRefreshesEverything() {
            PageTestSeeder.setPkOpponent({}, [])
            const page = createPage()
            const uid = startPk({ uname: "对面主播", face: String(PageTestSeeder.pictureUrl()), fanCount: 12345,
                                  guardCount: 67 }, twentyViewers())
            compare(child(page, "oppositeUserNameText").text, "对面主播")
            compare(child(page, "oppositeUserUidText").text, "ID: " + uid)
            compare(modelTexts(page, "statsRepeater", "value"), ["12345", "67", "20"])
            // guards: rows 0-4 (one of them without uid, still counted), admirals 0-1
            const total = twentyViewers().reduce((sum, v) => sum + v.contribution, 0)
            compare(modelTexts(page, "baseStatsRepeater", "value"), ["5", "2", String(total)])
            tryCompare(child(page, "avatarImage"), "status", Image.Ready, 10000)
            compare(child(page, "avatarMask").visible, true)

            const list = child(page, "audiencesRankListView")
            compare(list.count, 18)
            const rows = rankRows(list)
            for (let i = 0; i < rows.length; ++i) {
                const badge = findChild(rows[i], "rankBadge")
                const number = findChild(rows[i], "rankText")
                compare(number.text, String(i + 1))
                verify(Qt.colorEqual(badge.color, i < 3 ? "#e8a798" : "#f0f0f0"), i + ": " + badge.color)
                verify(Qt.colorEqual(number.color, i < 3 ? "#ffffff" : "#333333"), i + ": " + number.color)
                compare(rows[i].height, 60)
                compare(rows[i].width, list.width)
            }
            // the rows left out are the two without uid; order as given
            compare(findChild(rows[0], "unameText").text, "观众0")
            compare(findChild(rows[0], "guardLevelText").text, "总督")
            compare(findChild(rows[0], "levelText").text, "Lv.0")
            compare(findChild(rows[0], "contributionText").text, "1000")
            compare(findChild(rows[2], "guardLevelText").text, "舰长")
            compare(findChild(rows[4], "unameText").text, "观众5")
            compare(findChild(rows[4], "guardLevelText").text, "")
            compare(findChild(rows[17], "unameText").text, "观众19")
        }

        function test_openedAfterAPkShowsThatOpponent() {
            const uid = startPk({ uname: "上一场", fanCount: 3, guardCount: 1 },
                                [{ uid: 7, uname: "甲", contribution: 5, guardLevel: 2 }])
            const page = createPage()
            compare(child(page, "oppositeUserNameText").text, "上一场")
            compare(child(page, "oppositeUserUidText").text, "ID: " + uid)
            compare(modelTexts(page, "statsRepeater", "value"), ["3", "1", "1"])
            compare(modelTexts(page, "baseStatsRepeater", "value"), ["1", "1", "5"])
            compare(child(page, "audiencesRankListView").count, 1)
        }

        function test_namesArePlainText() {
            const page = createPage()
            startPk({ uname: "<b>粗体</b>&amp;" }, [{ uid: 8, uname: "<img src=x>乙", contribution: 1 }])
            const name = child(page, "oppositeUserNameText")
            compare(name.textFormat, Text.PlainText)
            compare(name.text, "<b>粗体</b>&amp;")
            const row = rankRows(child(page, "audiencesRankListView"))[0]
            const uname = findChild(row, "unameText")
            compare(uname.textFormat, Text.PlainText)
            compare(uname.text, "<img src=x>乙")
            compare(child(page, "oppositeUserUidText").textFormat, Text.PlainText)
        }

        function test_longNameIsCutAndKeepsTheCardWidth() {
            const page = createPage(800)
            const card = child(page, "opponentCard")
            const width = card.width
            startPk({ uname: "很长的名字".repeat(60) }, [{ uid: 9, uname: "名字".repeat(40), contribution: 1 }])
            const name = child(page, "oppositeUserNameText")
            verify(name.truncated)
            compare(card.width, width)
            verify(name.width <= card.width)
            const row = rankRows(child(page, "audiencesRankListView"))[0]
            verify(findChild(row, "unameText").truncated)
            compare(row.width, child(page, "audiencesRankListView").width)
        }

        function test_switchesReadAndWriteTheirSettings_data() {
            return [
                { tag: "PK notice", toggle: "enablePKOpponentInfoToggle", read: () => SettingsManager.CanPKNotice(),
                  write: v => SettingsManager.SetCanPKNotice(v), key: "canPKNotice" },
                { tag: "come-around notice", toggle: "enablePKVisitorMessageToggle",
                  read: () => SettingsManager.CanComeAroundNotice(),
                  write: v => SettingsManager.SetCanComeAroundNotice(v), key: "canComeAroundNotice" },
            ]
        }
        function test_switchesReadAndWriteTheirSettings(data) {
            for (const stored of [true, false]) {
                data.write(stored)
                const saves = PageTestSeeder.settingsSaveCount()
                const page = createPage()
                const toggle = child(page, data.toggle)
                compare(toggle.checked, stored)
                // reading at creation saves nothing
                compare(PageTestSeeder.settingsSaveCount(), saves)
                mouseClick(toggle)
                compare(data.read(), !stored)
                tryVerify(() => PageTestSeeder.settingsSaveCount() === saves + 1, 5000)
                verify(PageTestSeeder.lastSavedSettings().indexOf('"' + data.key + '":' + !stored) >= 0,
                       PageTestSeeder.lastSavedSettings())
                page.destroy()
            }
        }

        function test_switchLabels() {
            const page = createPage()
            const labels = ["启用 PK 输出对手信息", "启用 PK 对方用户串门识别"]
            for (const name of ["enablePKOpponentInfoToggle", "enablePKVisitorMessageToggle"]) {
                const row = child(page, name).parent
                const label = Array.from(row.children).find(c => c.text !== undefined)
                compare(label.text, labels.shift())
                compare(label.font.pixelSize, 14)
            }
        }

        function test_compactLayout_data() {
            return [
                { tag: "wide", width: 1000, compact: false, title: 24, nameColumn: 140 },
                { tag: "compact", width: 400, compact: true, title: 20, nameColumn: 80 },
            ]
        }
        function test_compactLayout(data) {
            const page = createPage(data.width)
            startPk({ uname: "对手" }, [{ uid: 10, uname: "丙", contribution: 3 }])
            compare(page.isCompact, data.compact)
            compare(child(page, "pageTitle").font.pixelSize, data.title)
            const row = rankRows(child(page, "audiencesRankListView"))[0]
            compare(findChild(row, "unameText").width, data.nameColumn)
            // the figures keep their 100 px where there is room and stay inside the row
            const contribution = findChild(row, "contributionText")
            if (!data.compact)
                compare(contribution.width, 100)
            verify(contribution.mapToItem(row, contribution.width, 0).x <= row.width - 10,
                   "contribution ends at " + contribution.mapToItem(row, contribution.width, 0).x)
            // nothing sticks out of the page
            const card = child(page, "opponentCard")
            verify(card.width <= data.width, card.width)
            const tiles = child(page, "tilesGrid")
            verify(tiles.width <= card.width)
            compare(child(page, "audiencesRankListView").height, 350)
        }

        // A handler left behind by a closed page would run on every PK start;
        // the open page must keep refreshing whatever came and went before.
        function test_reopenedPagesEachRefreshOnlyThemselves() {
            failOnWarning(/Error/)
            for (let i = 0; i < 5; ++i) createPage().destroy()
            tryCompare(host.children, "length", 0)
            const page = createPage()
            startPk({ uname: "第二场" }, [])
            compare(child(page, "oppositeUserNameText").text, "第二场")
            page.destroy()
            tryCompare(host.children, "length", 0)
            startPk({ uname: "无人观看" }, [])  // no page open: nothing to refresh, no error
            const again = createPage()
            compare(child(again, "oppositeUserNameText").text, "无人观看")
        }
    }
}
