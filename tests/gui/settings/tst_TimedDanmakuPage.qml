import QtQuick
import QtTest
import Corvalen 1.0
import Tamrisk 1.0
import CorvalenTest 1.0

// The timed danmaku page: adding entries, saving periods, editing, removing
// and adding texts, and every refusal with its message, checked before the
// model is called.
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
        name: "TimedDanmakuPage"
        when: windowShown
        pageType: "TimedDanmakuPage"
        pageHost: host

        readonly property int minutesRole: 258
        readonly property int contentRole: 259

        function initTestCase() {
            verify(PageTestSeeder.setRoomId(4242))
            PageTestSeeder.setRobotAccount(4242, "机器人", String(PageTestSeeder.pictureUrl()))
        }

        function init() {
            const model = SettingsManager.GetTimedDanmukusModel()
            while (model.rowCount() > 0)
                verify(model.RemoveTimedDanmuku(0))
        }

        // The stored entries as [minutes, [texts]].
        function stored() {
            const model = SettingsManager.GetTimedDanmukusModel()
            const entries = []
            for (let row = 0; row < model.rowCount(); ++row) {
                const index = model.index(row, 0)
                entries.push([model.data(index, minutesRole), Array.from(model.data(index, contentRole))])
            }
            return entries
        }

        function addEntry(page, minutes, text) {
            child(page, "createMinuteField").text = minutes
            child(page, "contentInputField").text = text
            child(page, "addButton").clicked()
        }

        function entry(page, row) {
            return rowItem(child(page, "timedListView"), row)
        }

        // The text fields of an entry, in order.
        function contentFields(card) {
            const fields = []
            const column = child(card, "contentField").parent.parent
            for (let i = 0; i < column.children.length; ++i)
                if (column.children[i].objectName === "contentRow")
                    fields.push(child(column.children[i], "contentField"))
            return fields
        }

        function test_textsAndEmptyList() {
            const page = createPage()
            expectTexts(page, ["定时弹幕", "当前定时弹幕", "新增定时弹幕", "暂无定时弹幕，添加后将自动轮询发送"])
            compare(child(page, "createMinuteField").placeholderText, "间隔(分)")
            compare(child(page, "contentInputField").placeholderText, "请输入弹幕内容...")
            compare(child(page, "addButton").text, "添加")
            compare(child(page, "timedListView").count, 0)
            addEntry(page, "5", "  大家好  ")
            expectNoError(page)
            // the note is gone once there is an entry
            tryCompare(child(page, "emptyNote"), "text", "")
            const card = entry(page, 0)
            expectTexts(card, ["间隔(分钟)", "弹幕内容（随机发送）", "保存", "删除", "移除", "添加内容"])
            compare(child(card, "newContentField").placeholderText, "新增内容")
        }

        // The page's bound is the model's: the longest period the model takes
        // is accepted by the page, one minute more is refused by both.
        function test_minutesBoundIsTheModels() {
            const page = createPage()
            const model = SettingsManager.GetTimedDanmukusModel()
            verify(!model.AddTimedDanmuku(page.maxTimedMinutes + 1, "x"))
            verify(model.AddTimedDanmuku(page.maxTimedMinutes, "x"))
            compare(stored(), [[page.maxTimedMinutes, ["x"]]])
            verify(model.RemoveTimedDanmuku(0))
            compare(page.parseMinutes(String(page.maxTimedMinutes)), page.maxTimedMinutes)
            compare(page.parseMinutes(String(page.maxTimedMinutes + 1)), null)
        }

        function test_addRefusals_data() {
            return [
                { tag: "letters", minutes: "abc", text: "嗨", message: "请输入有效的分钟数" },
                { tag: "zero", minutes: "0", text: "嗨", message: "请输入有效的分钟数" },
                { tag: "negative", minutes: "-5", text: "嗨", message: "请输入有效的分钟数" },
                { tag: "empty", minutes: "", text: "嗨", message: "请输入有效的分钟数" },
                { tag: "above the queue's bound", minutes: "100000001", text: "嗨", message: "请输入有效的分钟数" },
                // 2^32 + 1 would wrap to one minute in the unsigned 32-bit parameter
                { tag: "wraps in 32 bits", minutes: "4294967297", text: "嗨", message: "请输入有效的分钟数" },
                { tag: "minutes checked first", minutes: "x", text: "", message: "请输入有效的分钟数" },
                { tag: "empty text", minutes: "5", text: "", message: "弹幕内容不能为空" },
                { tag: "blank text", minutes: "5", text: "   ", message: "弹幕内容不能为空" },
            ]
        }
        function test_addRefusals(data) {
            const page = createPage()
            addEntry(page, data.minutes, data.text)
            expectError(page, data.message)
            compare(stored(), [])
            compare(child(page, "createMinuteField").text, data.minutes)
            compare(child(page, "contentInputField").text, data.text)
        }

        // A text past the bound of a settings text is refused and the main
        // page says why: this page adds no "try again", and the text stays
        // to be shortened.
        function test_textTooLongIsRefusedWithoutAnotherReason() {
            const page = createPage()
            const tooLong = "长".repeat(1400)  // 4200 bytes
            addEntry(page, "5", tooLong)
            expectNoError(page)
            compare(stored(), [])
            compare(child(page, "contentInputField").text, tooLong)
        }

        function test_addEntry() {
            const page = createPage()
            const minuteField = child(page, "createMinuteField")
            const textField = child(page, "contentInputField")
            // leading digits count, the rest is ignored; the first text is kept as typed
            minuteField.forceActiveFocus()
            addEntry(page, " 5分钟", "  早上好  ")
            expectNoError(page)
            compare(stored(), [[5, ["  早上好  "]]])
            compare(minuteField.text, "")
            compare(textField.text, "")
            verify(!minuteField.activeFocus && !textField.activeFocus)
            addEntry(page, "100000000", "最长")
            compare(stored(), [[5, ["  早上好  "]], [100000000, ["最长"]]])
            const list = child(page, "timedListView")
            tryCompare(list, "count", 2)
            compare(child(entry(page, 1), "minuteEditor").text, "100000000")
            compare(contentFields(entry(page, 0))[0].text, "  早上好  ")
        }

        function test_saveMinutes() {
            const model = SettingsManager.GetTimedDanmukusModel()
            verify(model.AddTimedDanmuku(10, "一"))
            const page = createPage()
            const card = entry(page, 0)
            const editor = child(card, "minuteEditor")
            compare(editor.text, "10")
            // refused periods stay in the field, nothing stored
            for (const typed of ["abc", "0", "-1", "100000001", "4294967297"]) {
                replaceText(editor, typed)
                child(card, "saveMinutesButton").clicked()
                expectError(page, "请输入有效的分钟数")
                compare(editor.text, typed)
                compare(stored(), [[10, ["一"]]])
            }
            // a valid one is stored and the field shows the stored number
            replaceText(editor, "15abc")
            child(card, "saveMinutesButton").clicked()
            expectNoError(page)
            compare(stored(), [[15, ["一"]]])
            compare(editor.text, "15")
            // the same period again is accepted (the timer starts anew)
            child(card, "saveMinutesButton").clicked()
            expectNoError(page)
            compare(stored(), [[15, ["一"]]])
        }

        function test_texts() {
            const model = SettingsManager.GetTimedDanmukusModel()
            verify(model.AddTimedDanmuku(3, "一"))
            const page = createPage()
            // the page keeps its model alive through a garbage collection
            gc()
            let card = entry(page, 0)
            // the only text is never removed
            child(card, "removeContentButton").clicked()
            expectError(page, "至少保留一条内容")
            compare(stored(), [[3, ["一"]]])
            // adding: blank refused, otherwise trimmed; duplicates allowed
            const newField = child(card, "newContentField")
            newField.text = "   "
            child(card, "addContentButton").clicked()
            expectError(page, "请输入内容")
            compare(newField.text, "   ")
            newField.text = "  二  "
            child(card, "addContentButton").clicked()
            expectNoError(page)
            compare(newField.text, "")
            newField.text = "二"
            child(card, "addContentButton").clicked()
            compare(stored(), [[3, ["一", "二", "二"]]])
            tryCompare(contentFields(card), "length", 3)
            // editing: finished edits are stored trimmed, blank ones refused and reverted
            let fields = contentFields(card)
            fields[1].forceActiveFocus()
            replaceText(fields[1], "  改过  ")
            keyClick(Qt.Key_Return)
            expectNoError(page)
            compare(stored(), [[3, ["一", "改过", "二"]]])
            compare(fields[1].text, "改过")
            fields[1].forceActiveFocus()
            replaceText(fields[1], "  ")
            keyClick(Qt.Key_Return)
            expectError(page, "更新内容失败")
            compare(fields[1].text, "改过")
            compare(stored(), [[3, ["一", "改过", "二"]]])
            // finishing an edit without a change stores the same text again
            fields[1].forceActiveFocus()
            keyClick(Qt.Key_Return)
            expectNoError(page)
            // removing with more than one text
            child(card, "removeContentButton").clicked()
            expectNoError(page)
            compare(stored(), [[3, ["改过", "二"]]])
            tryCompare(contentFields(card), "length", 2)
            compare(contentFields(card)[0].text, "改过")
        }

        function test_deleteEntry() {
            const model = SettingsManager.GetTimedDanmukusModel()
            verify(model.AddTimedDanmuku(1, "甲"))
            verify(model.AddTimedDanmuku(2, "乙"))
            const page = createPage()
            const list = child(page, "timedListView")
            tryCompare(list, "count", 2)
            child(entry(page, 0), "deleteEntryButton").clicked()
            expectNoError(page)
            compare(stored(), [[2, ["乙"]]])
            tryCompare(list, "count", 1)
            compare(child(entry(page, 0), "minuteEditor").text, "2")
            child(entry(page, 0), "deleteEntryButton").clicked()
            compare(stored(), [])
            tryCompare(child(page, "emptyNote"), "text", "暂无定时弹幕，添加后将自动轮询发送")
        }

        function test_compactLayout() {
            const model = SettingsManager.GetTimedDanmukusModel()
            verify(model.AddTimedDanmuku(1, "甲"))
            const page = createPage()
            compare(child(page, "createGrid").columns, 3)
            tryCompare(child(page, "timedListView"), "height", 420)
            tryCompare(child(entry(page, 0), "saveMinutesButton"), "width", 90)
            page.anchors.fill = undefined
            page.width = 400
            page.height = 720
            compare(page.isCompact, true)
            compare(page.titleSize, 20)
            compare(child(page, "createGrid").columns, 1)
            tryCompare(child(page, "timedListView"), "height", 320)
            tryCompare(child(entry(page, 0), "saveMinutesButton"), "width", 70)
            tryCompare(child(page, "addButton"), "width", child(page, "createMinuteField").width)
        }
    }
}
