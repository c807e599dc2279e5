import QtQuick
import QtTest
import Corvalen 1.0
import Tamrisk 1.0
import CorvalenTest 1.0

// The sign-in page: the switch writes the setting through, the ranking of
// seeded sign-ins is shown once, longest streak first, names as plain text.
Item {
    id: scene
    width: 1200
    height: 800

    Item {
        id: host
        anchors.fill: parent
    }

    Item {
        id: narrowHost
        width: 340
        height: 720
    }

    Component {
        id: pageComponent
        SignInPage {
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
        name: "SignInPage"
        when: windowShown
        pageType: pageComponent
        pageHost: host
        loadCounter: loads

        function initTestCase() {
            PageTestSeeder.setRobotAccount(2501, "机器人", String(PageTestSeeder.pictureUrl()))
        }

        // A room without sign-ins first, then one with.
        function test_a_emptyRoom() {
            verify(PageTestSeeder.setRoomId(2500))
            const started = loads.started
            const page = createPage()
            compare(loads.started - started, 1)
            expectTexts(page, ["签到互动", "开启签到互动", "🏆", "连续签到排行榜", "排名", "用户",
                               "连续签到", "上次签到"])
            compare(child(page, "signUpRankListView").count, 0)
            compare(child(page, "rankingCard").height, 600)
            const corner = child(page, "cornerDecoration")
            compare([corner.width, corner.height, corner.clip], [70, 70, true])
            compare(corner.x + corner.width, child(page, "rankingCard").width)
        }

        function test_b_rankingOfTheRoom() {
            verify(PageTestSeeder.setRoomId(2501))
            verify(PageTestSeeder.seedSignIn(new Date(2025, 1, 10, 8, 0), 31, "<b>久</b>", 12))
            verify(PageTestSeeder.seedSignIn(new Date(2025, 2, 7, 21, 5), 32, "新来", 1))
            verify(PageTestSeeder.seedSignIn(new Date(2025, 2, 8, 9, 30), 33, "", 5))
            verify(PageTestSeeder.seedSignIn(new Date(2025, 2, 8, 10, 0), 34, "丁", 3))
            const page = createPage()
            const list = child(page, "signUpRankListView")
            compare(list.count, 4)
            compare(column(list, "nameText"), ["<b>久</b>", "33", "丁", "新来"])
            compare(column(list, "streakText"), ["12天", "5天", "3天", "1天"])
            compare(column(list, "timeText"),
                    ["25.02.10 08:00", "25.03.08 09:30", "25.03.08 10:00", "25.03.07 21:05"])
            const first = rowItem(list, 0)
            compare(findChild(first, "nameText").textFormat, Text.PlainText)
            compare(first.height, 60)
            verify(Qt.colorEqual(findChild(first, "badge").color, "#e8a798"))
            verify(Qt.colorEqual(findChild(rowItem(list, 3), "badge").color, "#ffffff"))

            // hovering tints the row, leaving keeps a light tint
            const row = rowItem(list, 1)
            mouseMove(row, 50, 30)
            tryVerify(() => Qt.colorEqual(row.color, "#f5f2f1"), 3000)
            mouseMove(page, 5, 5)
            tryVerify(() => Qt.colorEqual(row.color, "#faf8f7"), 3000)

            // every answer replaces the list, unchecked
            DataBaseShow.signInModelReady(PageTestSeeder.signInModel([{ uid: 9, uname: "壬", streak: 2, at: new Date(2025, 2, 9, 20, 0) }]))
            compare(list.count, 1)
        }

        // The page of a window at its least width (360 px, 340 inside the
        // main page's margins) and of a compact 400 px one: every column of
        // the header and of a row shown whole inside the card, side by side,
        // and the name given room for a few characters.
        function test_c_rankingFitsNarrowWindows_data() {
            return [{ tag: "360 px window", width: 340 }, { tag: "400 px window", width: 380 }]
        }
        function test_c_rankingFitsNarrowWindows(data) {
            narrowHost.width = data.width
            verify(PageTestSeeder.setRoomId(2501))
            const page = createPage({}, narrowHost)
            const list = child(page, "signUpRankListView")
            compare(list.count, 4)
            const card = child(page, "rankingCard")
            const expectRowFits = (row, names) => {
                let right = 0
                for (const name of names) {
                    const item = findChild(row, name)
                    const r = item.mapToItem(card, 0, 0, item.width, item.height)
                    const painted = paintedRect(item, card)
                    verify(r.x >= right && painted.x >= r.x && painted.x + painted.width <= r.x + r.width + 0.5
                           && r.x + r.width <= card.width,
                           name + " spans " + r.x + " to " + (r.x + r.width) + " painted " + painted.width
                           + ", the one before ends at " + right + ", the card at " + card.width)
                    right = r.x + r.width
                }
            }
            expectRowFits(child(page, "columnHeader"), ["rankHeader", "nameHeader", "streakHeader", "timeHeader"])
            const row = rowItem(list, 0)
            expectRowFits(row, ["nameText", "streakText", "timeText"])
            verify(findChild(row, "nameText").width >= 56, findChild(row, "nameText").width)  // four characters
        }

        function test_switchWritesTheSetting() {
            SettingsManager.SetCanSignIn(true)
            let saves = PageTestSeeder.settingsSaveCount()
            let page = createPage()
            const toggle = child(page, "enableSignUpToggle")
            compare(toggle.checked, true)
            nextTurn()
            compare(PageTestSeeder.settingsSaveCount(), saves, "opening the page saved")
            mouseClick(toggle)
            compare(SettingsManager.CanSignIn(), false)
            tryVerify(() => PageTestSeeder.settingsSaveCount() === saves + 1, 5000)
            mouseClick(toggle)
            compare(SettingsManager.CanSignIn(), true)
            tryVerify(() => PageTestSeeder.settingsSaveCount() === saves + 2, 5000)
            mouseClick(toggle)
            page.destroy()
            page = createPage()
            compare(child(page, "enableSignUpToggle").checked, false)
            SettingsManager.SetCanSignIn(true)
        }
    }
}
