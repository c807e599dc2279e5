import QtQuick
import QtTest
import Corvalen 1.0
import Tamrisk 1.0
import CorvalenTest 1.0

// The overlay configuration page: each control shows its setting, writes
// it through as the page's rules say and keeps to its range; the address
// list and its copy buttons; one column when narrow or upright. What the
// overlay pages receive is checked by GiftDisplayConfigPageTest.
Item {
    id: scene
    width: 1200
    height: 900

    Item {
        id: host
        width: 1200
        height: 900
    }

    Component {
        id: pageComponent
        GiftDisplayConfigPage {}
    }

    // Reads the clipboard back.
    TextInput {
        id: clipboardReader
        visible: false
    }

    PageTest {
        id: testCase
        name: "GiftDisplayConfigPage"
        when: windowShown

        function initTestCase() {
            // settings are saved for a logged-in account only
            PageTestSeeder.setRobotAccount(4242, "机器人", "", true)
            verify(PageTestSeeder.setRoomId(4242))
        }

        function init() {
            SettingsManager.SetMinShowGiftValue(0)
            SettingsManager.SetIsGiftSortByValue(false)
            SettingsManager.SetIsGiftMergeEnabled(true)
            SettingsManager.SetGiftScrollSpeed(1.0)
            SettingsManager.SetGiftExpirationTime(6)
            nextTurn()  // the saves above are counted on the next turn of the event loop
        }

        function createPage(width, height) {
            const page = createTemporaryObject(pageComponent, host, { width: width || 1200, height: height || 900 })
            verify(page)
            return page
        }

        function clipboardText() {
            clipboardReader.text = ""
            clipboardReader.paste()
            return clipboardReader.text
        }

        function test_defaults() {
            const saves = PageTestSeeder.settingsSaveCount()
            const page = createPage()
            compare(child(page, "minValueSpinBox").value, 0)
            compare(child(page, "sortSwitch").checked, false)
            compare(child(page, "mergeSwitch").checked, true)
            fuzzyCompare(child(page, "speedSlider").value, 1.0, 1e-6)
            compare(child(page, "speedLabel").text, "滚动速度 (1.0)")
            compare(child(page, "expirationSpinBox").value, 6)
            nextTurn()
            compare(PageTestSeeder.settingsSaveCount(), saves)  // opening saves nothing
        }

        function test_texts() {
            const page = createPage()
            const shown = []
            const collect = item => {
                if (item.text !== undefined && item.textFormat !== undefined && item.visible)
                    shown.push(item.text)
                for (let i = 0; i < item.children.length; ++i) collect(item.children[i])
            }
            collect(page.contentItem)
            for (const text of ["ℹ️ 礼物展示说明",
                                "此页面用于配置礼物展示页面。目前礼物展示页面主要通过 URL 接入 OBS 等直播软件。",
                                "功能特性：", "• 实时展示收到的礼物\n• 根据礼物价值显示不同背景\n• 自动队列播放",
                                "🔗 礼物展示地址", "最小显示礼物价值 (元)", "按价值排序", "礼物合并显示",
                                "滚动速度 (1.0)", "礼物过期时间 (小时, 0为永不过期)",
                                "请将以下地址添加到 OBS 的浏览器源中：", "复制"])
                verify(shown.indexOf(text) >= 0, text)
        }

        function test_storedValuesShown() {
            SettingsManager.SetMinShowGiftValue(25)
            SettingsManager.SetIsGiftSortByValue(true)
            SettingsManager.SetIsGiftMergeEnabled(false)
            SettingsManager.SetGiftScrollSpeed(2.5)
            SettingsManager.SetGiftExpirationTime(0)
            const page = createPage()
            compare(child(page, "minValueSpinBox").value, 25)
            compare(child(page, "sortSwitch").checked, true)
            compare(child(page, "mergeSwitch").checked, false)
            compare(child(page, "speedLabel").text, "滚动速度 (2.5)")
            compare(child(page, "expirationSpinBox").value, 0)
        }

        function test_spinBoxesStayInRange_data() {
            return [
                { tag: "minimum value", box: "minValueSpinBox", top: 3000,
                  read: () => SettingsManager.GetMinShowGiftValue(), write: v => SettingsManager.SetMinShowGiftValue(v) },
                { tag: "expiry", box: "expirationSpinBox", top: 720,
                  read: () => SettingsManager.GetGiftExpirationTime(), write: v => SettingsManager.SetGiftExpirationTime(v) },
            ]
        }
        function test_spinBoxesStayInRange(data) {
            // the arrow keys step and write each step
            data.write(data.top - 1)
            let page = createPage()
            let box = child(page, data.box)
            box.contentItem.forceActiveFocus()
            keyClick(Qt.Key_Up)
            compare(box.value, data.top)
            compare(data.read(), data.top)
            keyClick(Qt.Key_Up)
            compare(box.value, data.top)
            compare(data.read(), data.top)
            // a typed number beyond the top is not taken
            box.contentItem.selectAll()
            keyClick(Qt.Key_Delete)
            for (const key of [Qt.Key_5, Qt.Key_0, Qt.Key_0, Qt.Key_0]) keyClick(key)
            keyClick(Qt.Key_Return)
            verify(box.value <= data.top && box.value !== 5000, box.value)
            compare(data.read(), box.value)
            // a typed number in range is taken when confirmed
            const confirmed = box.value
            box.contentItem.selectAll()
            keyClick(Qt.Key_Delete)
            keyClick(Qt.Key_1)
            keyClick(Qt.Key_2)
            compare(data.read(), confirmed)  // not yet confirmed
            keyClick(Qt.Key_Return)
            compare(box.value, 12)
            compare(data.read(), 12)
            page.destroy()

            // the bottom
            data.write(1)
            page = createPage()
            box = child(page, data.box)
            box.contentItem.forceActiveFocus()
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(box.value, 0)
            compare(data.read(), 0)
            page.destroy()

            // a stored number beyond the range is shown and written back clamped
            data.write(data.top + 500)
            page = createPage()
            compare(child(page, data.box).value, data.top)
            compare(data.read(), data.top)
        }

        function test_switchesWriteEveryChange_data() {
            return [
                { tag: "sort", name: "sortSwitch", read: () => SettingsManager.GetIsGiftSortByValue() },
                { tag: "merge", name: "mergeSwitch", read: () => SettingsManager.GetIsGiftMergeEnabled() },
            ]
        }
        function test_switchesWriteEveryChange(data) {
            const page = createPage()
            const toggle = child(page, data.name)
            const before = data.read()
            const saves = PageTestSeeder.settingsSaveCount()
            mouseClick(toggle)
            compare(data.read(), !before)
            mouseClick(toggle)
            compare(data.read(), before)
            tryVerify(() => PageTestSeeder.settingsSaveCount() === saves + 2, 5000,
                      "saves: " + (PageTestSeeder.settingsSaveCount() - saves))
        }

        function test_sliderWritesOnlyTheUsersMoves() {
            // a stored speed beyond the range is shown at the end, not written
            SettingsManager.SetGiftScrollSpeed(25)
            let page = createPage()
            let slider = child(page, "speedSlider")
            fuzzyCompare(slider.value, 10.0, 1e-6)
            compare(SettingsManager.GetGiftScrollSpeed(), 25)
            page.destroy()

            SettingsManager.SetGiftScrollSpeed(1.0)
            page = createPage()
            slider = child(page, "speedSlider")
            const label = child(page, "speedLabel")
            const handle = slider.handle
            const y = slider.height / 2
            const startX = handle.x + handle.width / 2
            const endX = slider.leftPadding + handle.width / 2 + (slider.availableWidth - handle.width) * (3.0 - 0.1) / 9.9
            const seen = []
            mousePress(slider, startX, y)
            for (let step = 1; step <= 5; ++step) {
                mouseMove(slider, startX + (endX - startX) * step / 5, y)
                // label and setting follow while dragging
                compare(label.text, "滚动速度 (" + slider.value.toFixed(1) + ")")
                fuzzyCompare(SettingsManager.GetGiftScrollSpeed(), slider.value, 1e-5)
                seen.push(SettingsManager.GetGiftScrollSpeed())
            }
            mouseRelease(slider, endX, y)
            verify(Math.abs(slider.value - 3.0) < 0.2, slider.value)
            fuzzyCompare(SettingsManager.GetGiftScrollSpeed(), slider.value, 1e-5)
            verify(new Set(seen).size >= 3, seen)

            // the arrow keys move it as well
            slider.forceActiveFocus()
            const before = slider.value
            keyClick(Qt.Key_Right)
            verify(slider.value > before)
            fuzzyCompare(SettingsManager.GetGiftScrollSpeed(), slider.value, 1e-5)
        }

        function test_addressesAndCopy() {
            const page = createPage()
            const rows = child(page, "addressRepeater")
            const model = page.addressModel
            compare(rows.count, model.rowCount())
            verify(rows.count >= 1)
            const first = findChild(rows.itemAt(0), "addressText")
            verify(/^http:\/\/localhost:\d+$/.test(first.text), first.text)
            compare(first.textFormat, Text.PlainText)
            for (let i = 1; i < rows.count; ++i)
                verify(/^http:\/\/192\.168\.\d+\.\d+:\d+$/.test(findChild(rows.itemAt(i), "addressText").text))
            for (let i = 0; i < rows.count; ++i) {
                compare(rows.itemAt(i).height, 40)
                compare(rows.itemAt(i).width, child(page, "addressList").width)
            }

            const last = rows.itemAt(rows.count - 1)
            const button = findChild(last, "copyButton")
            compare(button.width, 60)
            compare(button.height, 32)
            mouseClick(button)
            compare(clipboardText(), findChild(last, "addressText").text)
            const tip = findChild(button, "copiedTip")
            tryCompare(tip, "visible", true, 1000)
            compare(tip.text, "已复制")
            compare(tip.timeout, 2000)
            tryCompare(tip, "visible", false, 5000)
        }

        function test_layout_data() {
            return [
                { tag: "desktop", width: 1200, height: 800, columns: 2 },
                { tag: "upright", width: 700, height: 900, columns: 1 },
                { tag: "compact", width: 400, height: 720, columns: 1 },
            ]
        }
        function test_layout(data) {
            // sized after creation, as a window lays out a page it shows
            const page = createTemporaryObject(pageComponent, host)
            page.width = data.width
            page.height = data.height
            settle(page)
            const grid = child(page, "cardGrid")
            compare(grid.columns, data.columns)
            const explanation = child(page, "explanationCard")
            const addresses = child(page, "addressCard")
            verify(explanation.height >= 300)
            const column = child(page, "pageColumn")
            verify(column.width <= 1200 && column.width <= data.width, column.width)
            if (data.columns === 2) {
                compare(explanation.y, addresses.y)
                compare(explanation.height, addresses.height)  // one row, one height
                fuzzyCompare(explanation.width, addresses.width, 1)
            } else {
                compare(explanation.x, addresses.x)
                verify(addresses.y >= explanation.y + explanation.height)
            }
            // the controls stay inside their card, each within its own row
            for (const name of ["minValueSpinBox", "speedSlider", "expirationSpinBox", "sortSwitch", "mergeSwitch"]) {
                const control = child(page, name)
                const right = control.mapToItem(addresses, control.width, 0).x
                verify(right <= addresses.width, name + " ends at " + right)
                const row = control.parent
                verify(control.y >= 0 && control.y + control.height <= row.height,
                       name + " at " + control.y + " in a row of " + row.height)
            }
            compare(page.contentHeight, column.height + 40)
        }
    }
}
