import QtQuick
import QtTest
import Corvalen 1.0
import Tamrisk 1.0
import CorvalenTest 1.0

// The blacklist page: the uid check (digits only, 1 to 2^64 - 1, kept
// exactly as decimal text), duplicates, removal and the list's order.
Item {
    id: scene
    width: 1200
    height: 800

    Item {
        id: host
        anchors.fill: parent
    }

    PageTest {
        id: testCase
        name: "BlacklistPage"
        when: windowShown
        pageType: "BlacklistPage"
        pageHost: host

        readonly property int uidRole: 257

        function initTestCase() {
            verify(PageTestSeeder.setRoomId(4242))
            PageTestSeeder.setRobotAccount(4242, "机器人", String(PageTestSeeder.pictureUrl()))
        }

        function init() {
            const model = SettingsManager.GetBlacklistUidsModel()
            for (const uid of modelColumn(model, uidRole))
                verify(model.RemoveUid(String(uid), 0))
            compare(storedUids(), [])
        }

        function storedUids() {
            return modelColumn(SettingsManager.GetBlacklistUidsModel(), uidRole)
        }

        function shownUids(page) {
            const list = child(page, "blacklistListView")
            const uids = []
            for (let row = 0; row < list.count; ++row)
                uids.push(child(rowItem(list, row), "uidText").text)
            return uids
        }

        function add(page, text) {
            child(page, "blacklistInputField").text = text
            child(page, "addButton").clicked()
        }

        function test_textsAndDefaults() {
            const saves = PageTestSeeder.settingsSaveCount()
            const page = createPage()
            compare(PageTestSeeder.settingsSaveCount(), saves, "opening the page saved")
            expectTexts(page, ["黑名单设置", "🚫", "黑名单", "名单内的用户将被忽略所有弹幕、礼物、进入等消息"])
            compare(child(page, "blacklistInputField").placeholderText, "输入要拉黑的UID...")
            compare(child(page, "addButton").text, "添加")
            compare(child(page, "blacklistListView").count, 0)
            for (const text of pageTextItems(page))
                compare(text.textFormat, Text.PlainText, text.text)
        }

        function test_refusals_data() {
            return [
                { tag: "empty", typed: "", message: "UID不能为空" },
                { tag: "blank", typed: "   ", message: "UID不能为空" },
                { tag: "letters", typed: "abc", message: "UID必须为正整数" },
                { tag: "trailing letters", typed: "12abc", message: "UID必须为正整数" },
                { tag: "fraction", typed: "1.5", message: "UID必须为正整数" },
                { tag: "zero", typed: "0", message: "UID必须为正整数" },
                { tag: "negative", typed: "-3", message: "UID必须为正整数" },
                { tag: "exponent", typed: "1e3", message: "UID必须为正整数" },
                { tag: "plus sign", typed: "+7", message: "UID必须为正整数" },
                { tag: "full-width digits", typed: "４２", message: "UID必须为正整数" },
                { tag: "2^64", typed: "18446744073709551616", message: "UID必须为正整数" },
                { tag: "wraps in 64 bits", typed: "18446744073709551617", message: "UID必须为正整数" },
                { tag: "infinity", typed: "1e400", message: "UID必须为正整数" },
            ]
        }
        function test_refusals(data) {
            const page = createPage()
            add(page, data.typed)
            expectError(page, data.message)
            compare(storedUids(), [])
            compare(SettingsManager.IsUidInBlacklist(0), false)
            compare(child(page, "blacklistInputField").text, data.typed)
            compare(child(page, "blacklistListView").count, 0)
        }

        function test_accepted_data() {
            return [
                { tag: "blanks around", typed: " 42 ", uid: "42" },
                { tag: "leading zeros", typed: "007", uid: "7" },
                { tag: "odd above 2^53", typed: "9007199254740993", uid: "9007199254740993" },
                { tag: "largest", typed: "18446744073709551615", uid: "18446744073709551615" },
            ]
        }
        function test_accepted(data) {
            const page = createPage()
            add(page, data.typed)
            expectNoError(page)
            compare(storedUids(), [data.uid])
            compare(child(page, "blacklistInputField").text, "")
            tryCompare(child(page, "blacklistListView"), "count", 1)
            compare(shownUids(page), [data.uid])
        }

        function test_duplicateAndOrder() {
            verify(SettingsManager.AddBlacklistUid("30"))
            verify(SettingsManager.AddBlacklistUid("10"))
            let page = createPage()
            // stored uids in ascending order, new ones at the end
            compare(shownUids(page), ["10", "30"])
            add(page, "20")
            add(page, "5")
            expectNoError(page)
            tryCompare(child(page, "blacklistListView"), "count", 4)
            compare(shownUids(page), ["10", "30", "20", "5"])
            add(page, " 30")
            expectError(page, "该UID已在黑名单中")
            compare(child(page, "blacklistInputField").text, " 30")
            compare(shownUids(page), ["10", "30", "20", "5"])
            page.destroy()
            page = createPage()
            compare(shownUids(page), ["5", "10", "20", "30"])
        }

        function test_remove() {
            const page = createPage()
            // the page keeps its model alive through a garbage collection
            gc()
            const list = child(page, "blacklistListView")
            add(page, "9007199254740992")
            add(page, "9007199254740993")
            add(page, "18446744073709551615")
            expectNoError(page)
            tryCompare(list, "count", 3)
            compare(shownUids(page), ["9007199254740992", "9007199254740993", "18446744073709551615"])
            // the exact uid of the row goes, not its even neighbour
            child(rowItem(list, 1), "removeUidButton").clicked()
            expectNoError(page)
            compare(storedUids(), ["9007199254740992", "18446744073709551615"])
            tryCompare(list, "count", 2)
            child(rowItem(list, 1), "removeUidButton").clicked()
            expectNoError(page)
            compare(storedUids(), ["9007199254740992"])
            tryCompare(list, "count", 1)
            child(rowItem(list, 0), "removeUidButton").clicked()
            compare(storedUids(), [])
            tryCompare(list, "count", 0)
        }

        // A uid above 2^53 stored before the page opened: its row removes it.
        function test_removeStoredUidAbove2To53_data() {
            return [{ tag: "above 2^53", uid: "9007199254740993" }, { tag: "largest", uid: "18446744073709551615" }]
        }
        function test_removeStoredUidAbove2To53(data) {
            verify(SettingsManager.AddBlacklistUid(data.uid))
            const page = createPage()
            const list = child(page, "blacklistListView")
            compare(shownUids(page), [data.uid])
            child(rowItem(list, 0), "removeUidButton").clicked()
            expectNoError(page)
            compare(storedUids(), [])
            verify(!SettingsManager.IsUidInBlacklist(data.uid))
            tryCompare(list, "count", 0)
        }

        function test_newUidScrollsIntoView() {
            const page = createPage()
            const list = child(page, "blacklistListView")
            for (let uid = 1; uid <= 10; ++uid)
                add(page, String(uid))
            compare(list.count, 10)
            tryVerify(() => list.contentHeight > list.height && list.atYEnd, 5000,
                      list.contentHeight + " " + list.height + " " + list.contentY)
        }

        function test_compactLayout() {
            const page = createPage()
            add(page, "1")
            const list = child(page, "blacklistListView")
            compare(child(page, "inputGrid").columns, 2)
            tryCompare(list, "height", 300)
            compare(rowItem(list, 0).height, 44)
            tryCompare(child(page, "addButton"), "width", 100)
            page.anchors.fill = undefined
            page.width = 400
            page.height = 720
            compare(page.isCompact, true)
            compare(page.titleSize, 20)
            compare(page.cardTitleSize, 16)
            compare(child(page, "inputGrid").columns, 1)
            tryCompare(list, "height", 200)
            compare(rowItem(list, 0).height, 50)
            tryCompare(child(page, "addButton"), "width", child(page, "blacklistInputField").width)
        }
    }
}
