import QtQuick
import QtTest
import Corvalen 1.0
import Tamrisk 1.0
import CorvalenTest 1.0

// The draw-by-lot page: the switch and the lot texts, edited in place with
// every keystroke, removed down to none and added with the fixed text.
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
        name: "DrawByLotPage"
        when: windowShown
        pageType: "DrawByLotPage"
        pageHost: host

        function initTestCase() {
            verify(PageTestSeeder.setRoomId(4242))
            PageTestSeeder.setRobotAccount(4242, "机器人", String(PageTestSeeder.pictureUrl()))
        }

        function init() {
            SettingsManager.SetCanDrawByLot(false)
            SettingsManager.GetDrawByLotWords().clearItems()
        }

        function stored() {
            const model = SettingsManager.GetDrawByLotWords()
            const items = []
            for (let i = 0; i < model.rowCount(); ++i)
                items.push(model.getItem(i))
            return items
        }

        function test_textsAndDefaults() {
            SettingsManager.GetDrawByLotWords().appendItem("大吉")
            const saves = PageTestSeeder.settingsSaveCount()
            const page = createPage()
            compare(PageTestSeeder.settingsSaveCount(), saves, "opening the page saved")
            expectTexts(page, ["互动回复设置", "🎲", "抽签功能设置", "开启直播间抽签功能", "签文内容"])
            compare(child(page, "enableLotteryToggle").checked, false)
            compare(child(page, "addLotButton").text, "➕ 添加新签文")
            compare(child(page, "lotteryScrollView").height, 300)
            compare(child(page, "lotteryCard").height, 600)
            const list = child(page, "lotteryListView")
            compare(list.count, 1)
            compare(child(rowItem(list, 0), "lotField").text, "大吉")
            compare(page.showError, undefined)
        }

        function test_switchWritesThrough() {
            let page = createPage()
            mouseClick(child(page, "enableLotteryToggle"))
            compare(SettingsManager.CanDrawByLot(), true)
            page.destroy()
            page = createPage()
            const toggle = child(page, "enableLotteryToggle")
            compare(toggle.checked, true)
            mouseClick(toggle)
            compare(SettingsManager.CanDrawByLot(), false)
        }

        function test_addEditRemove() {
            const page = createPage()
            // the page keeps its model alive through a garbage collection
            gc()
            const list = child(page, "lotteryListView")
            const add = child(page, "addLotButton")
            // adding twice gives two rows of the fixed text
            add.clicked()
            add.clicked()
            compare(stored(), ["新签文内容...", "新签文内容..."])
            tryCompare(list, "count", 2)
            // every keystroke is stored, the empty text too
            const field = child(rowItem(list, 1), "lotField")
            field.forceActiveFocus()
            field.selectAll()
            keyClick("x")
            compare(stored(), ["新签文内容...", "x"])
            keyClick("y")
            compare(stored(), ["新签文内容...", "xy"])
            keyClick(Qt.Key_Backspace)
            keyClick(Qt.Key_Backspace)
            compare(stored(), ["新签文内容...", ""])
            // a text assigned without focus is not written
            const first = child(rowItem(list, 0), "lotField")
            first.text = "别处"
            compare(stored()[0], "新签文内容...")
            // removal down to nothing, without a lower limit
            child(rowItem(list, 0), "removeLotButton").clicked()
            compare(stored(), [""])
            tryCompare(list, "count", 1)
            child(rowItem(list, 0), "removeLotButton").clicked()
            compare(stored(), [])
            tryCompare(list, "count", 0)
            add.clicked()
            compare(stored(), ["新签文内容..."])
            tryCompare(list, "count", 1)
        }

        // A paste past the bound of a settings text is refused: the row
        // shows the stored entry again.
        function test_refusedPasteShowsTheStoredEntryAgain() {
            SettingsManager.GetDrawByLotWords().appendItem("大吉")
            const page = createPage()
            const list = child(page, "lotteryListView")
            tryCompare(list, "count", 1)
            const field = child(rowItem(list, 0), "lotField")
            field.forceActiveFocus()
            field.insert(field.length, "长".repeat(1400))  // 4200 bytes
            compare(stored(), ["大吉"])
            compare(field.text, "大吉")
            keyClick("x")
            compare(stored(), ["大吉x"])
            compare(field.text, "大吉x")
        }

        function test_newRowScrollsIntoView() {
            const page = createPage()
            const list = child(page, "lotteryListView")
            for (let i = 0; i < 8; ++i)
                child(page, "addLotButton").clicked()
            tryCompare(list, "count", 8)
            // 8 rows of 50 px, 10 px apart, in a 300 px area: the end is shown
            tryVerify(() => list.contentHeight > 300 && Math.abs(list.contentY - (list.originY + list.contentHeight - list.height)) < 1,
                      5000, list.contentY + " " + list.contentHeight)
        }

        function test_compactLayout() {
            const page = createPage()
            page.anchors.fill = undefined
            page.width = 400
            compare(page.isCompact, true)
            compare(page.titleSize, 20)
            tryVerify(() => child(page, "lotteryCard").width <= 400 - 24)
            compare(child(page, "lotteryCard").height, 600)
        }
    }
}
