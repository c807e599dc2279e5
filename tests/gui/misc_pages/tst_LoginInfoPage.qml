import QtQuick
import QtTest
import Corvalen 1.0
import Tamrisk 1.0
import CorvalenTest 1.0

// The account page: the account read when it opens, the badges, the
// compact layout and "切换账号", which goes to the login page first and
// then stops the robot.
Item {
    id: scene
    width: 1200
    height: 800

    // As in the main window: pages below it see `mainLoader` and replace
    // themselves through it.
    Loader {
        id: mainLoader
        width: 1000
        height: 800
        property int stopsWhenReplaced: -1
        onSourceChanged: stopsWhenReplaced = PageTestSeeder.apiCallCount("StopRobot")
    }

    Component {
        id: pageComponent
        LoginInfoPage {}
    }

    PageTest {
        id: testCase
        name: "LoginInfoPage"
        when: windowShown

        function init() {
            PageTestSeeder.resetApi()
            mainLoader.source = ""
            mainLoader.sourceComponent = undefined
            mainLoader.stopsWhenReplaced = -1
        }
        function cleanup() {
            mainLoader.source = ""
            mainLoader.sourceComponent = undefined
        }

        function loadPage(width) {
            mainLoader.width = width || 1000
            mainLoader.sourceComponent = pageComponent
            const page = mainLoader.item
            verify(page)
            return page
        }

        function test_accountShown_data() {
            return [
                { tag: "logged in", uid: 4242, name: "机器人", loggedIn: true, shownName: "机器人",
                  status: "已登录", colour: "#4caf50", badge: "#e8f5e8" },
                { tag: "no account yet", uid: 0, name: "", loggedIn: false, shownName: "未登录",
                  status: "未登录", colour: "#f44336", badge: "#ffebee" },
                { tag: "markup in the name", uid: 77, name: "<b>粗</b>&lt;", loggedIn: true, shownName: "<b>粗</b>&lt;",
                  status: "已登录", colour: "#4caf50", badge: "#e8f5e8" },
                // uids a JavaScript number would round: shown exactly
                { tag: "uid above 2^53", uid: "9007199254740993", name: "大号", loggedIn: true, shownName: "大号",
                  status: "已登录", colour: "#4caf50", badge: "#e8f5e8" },
                { tag: "largest uid", uid: "18446744073709551615", name: "大号", loggedIn: true, shownName: "大号",
                  status: "已登录", colour: "#4caf50", badge: "#e8f5e8" },
            ]
        }
        function test_accountShown(data) {
            PageTestSeeder.setRobotAccount(data.uid, data.name, "", data.loggedIn)
            const page = loadPage()
            compare(child(page, "pageTitle").text, "账号登录信息")
            compare(child(page, "cardTitle").text, "账号信息")
            const name = child(page, "nameText")
            compare(name.text, data.shownName)
            compare(name.textFormat, Text.PlainText)
            compare(child(page, "statusText").text, data.status)
            verify(Qt.colorEqual(child(page, "statusText").color, data.colour))
            verify(Qt.colorEqual(child(page, "loginBadge").color, data.badge))
            compare(child(page, "uidText").text, "UID: " + data.uid)
            compare(child(page, "levelText").text, "高级会员")
            // no picture: the grey circle stays
            compare(child(page, "avatarPlaceholder").visible, true)
            compare(child(page, "avatarMask").visible, false)
        }

        function test_avatarReplacesThePlaceholderOnceLoaded() {
            PageTestSeeder.setRobotAccount(4242, "机器人", String(PageTestSeeder.pictureUrl()), true)
            const page = loadPage()
            tryCompare(child(page, "avatarImage"), "status", Image.Ready, 10000)
            compare(child(page, "avatarPlaceholder").visible, false)
            compare(child(page, "avatarMask").visible, true)
        }

        function test_readOnceWhenOpened() {
            PageTestSeeder.setRobotAccount(1, "旧账号", "", true)
            const page = loadPage()
            PageTestSeeder.setRobotAccount(2, "新账号", "", true)
            compare(child(page, "nameText").text, "旧账号")
            mainLoader.sourceComponent = undefined
            compare(child(loadPage(), "nameText").text, "新账号")
        }

        function test_layoutByWidth_data() {
            return [
                { tag: "400", width: 400, compact: true, member: false, maxName: 140, avatar: 52 },
                { tag: "420", width: 420, compact: true, member: false, maxName: 140, avatar: 52 },
                { tag: "421", width: 421, compact: true, member: true, maxName: 140, avatar: 52 },
                { tag: "599", width: 599, compact: true, member: true, maxName: 140, avatar: 52 },
                { tag: "600", width: 600, compact: false, member: true, maxName: 300, avatar: 60 },
                { tag: "1000", width: 1000, compact: false, member: true, maxName: 300, avatar: 60 },
            ]
        }
        function test_layoutByWidth(data) {
            PageTestSeeder.setRobotAccount(5, "名字很长".repeat(40), "", true)
            const page = loadPage(data.width)
            compare(page.isCompact, data.compact)
            compare(page.titleSize, data.compact ? 18 : 22)
            compare(page.cardTitleSize, data.compact ? 15 : 16)
            compare(child(page, "memberBadge").visible, data.member)
            const wide = child(page, "wideSwitchButton")
            const compact = child(page, "compactSwitchButton")
            compare(wide.visible, !data.compact)
            compare(compact.visible, data.compact)
            const shown = data.compact ? compact : wide
            compare(shown.text, "🚪 切换账号")
            if (data.compact) {
                compare(compact.height, 36)
                compare(compact.width, child(page, "cardContent").width)
            } else {
                compare(wide.width, 105)
                compare(wide.height, 34)
                const row = child(page, "accountRow")
                compare(wide.x + wide.width, row.width)  // at the row's end
            }
            const name = child(page, "nameText")
            verify(name.truncated)
            compare(name.width, data.maxName)
            compare(child(page, "avatar").width, data.avatar)
            // the badge stays beside the cut name, inside the card
            const badge = child(page, "loginBadge")
            verify(badge.x >= name.x + name.width)
            const card = child(page, "accountCard")
            verify(badge.mapToItem(card, badge.width, 0).x <= card.width)
            compare(badge.height, 22)
        }

        function test_switchAccount_data() {
            return [{ tag: "wide", width: 1000, button: "wideSwitchButton" },
                    { tag: "compact", width: 400, button: "compactSwitchButton" }]
        }
        function test_switchAccount(data) {
            PageTestSeeder.setRobotAccount(4242, "机器人", "", true)
            const page = loadPage(data.width)
            mouseClick(child(page, data.button))
            verify(String(mainLoader.source).endsWith("/Src/GUI/qml/LoginPage.qml"), mainLoader.source)
            compare(mainLoader.stopsWhenReplaced, 0)  // the page went first
            compare(PageTestSeeder.apiCallCount("StopRobot"), 1)
            tryVerify(() => mainLoader.item !== page, 5000)
        }
    }
}
