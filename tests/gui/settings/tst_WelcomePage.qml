import QtQuick
import QtTest
import Corvalen 1.0
import Tamrisk 1.0
import CorvalenTest 1.0

// The welcome settings page: switch and level limits, the two template lists
// edited in place, and the per-viewer words with their uid check (digits
// only, 1 to 2^64 - 1, kept exactly as decimal text).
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
        name: "WelcomePage"
        when: windowShown
        pageType: "WelcomePage"
        pageHost: host

        readonly property int uidRole: 257
        readonly property int wordRole: 258

        function initTestCase() {
            verify(PageTestSeeder.setRoomId(4242))
            PageTestSeeder.setRobotAccount(4242, "机器人", String(PageTestSeeder.pictureUrl()))
        }

        function init() {
            SettingsManager.SetCanEntryNotice(false)
            SettingsManager.SetWealthLevelLimit(10)
            SettingsManager.SetMedalLevelLimit(1)
            SettingsManager.GetNormalEntryNoticeWords().clearItems()
            SettingsManager.GetGuardEntryNoticeWords().clearItems()
            const words = SettingsManager.GetUidEntryNoticeWords()
            for (const uid of modelColumn(words, uidRole))
                verify(words.RemoveWordByUid(String(uid), 0))
        }

        function stored(getter) {
            const model = getter()
            const items = []
            for (let i = 0; i < model.rowCount(); ++i)
                items.push(model.getItem(i))
            return items
        }

        function storedUids() {
            return modelColumn(SettingsManager.GetUidEntryNoticeWords(), uidRole)
        }

        function test_textsAndDefaults() {
            const saves = PageTestSeeder.settingsSaveCount()
            const page = createPage()
            compare(PageTestSeeder.settingsSaveCount(), saves, "opening the page saved")
            expectTexts(page, [
                "弹幕欢迎设置", "👋", "欢迎设置", "启用弹幕欢迎功能", "荣耀等级限制", "粉丝牌等级限制", "💡",
                "提示：两项等级限制为“并集（或）”生效关系，用户满足「荣耀等级」或「粉丝牌等级」中任意一项即可触发欢迎",
                "普通用户欢迎词", "提示：{0} 将被替换为实际的用户名", "舰长用户欢迎词",
                "提示：{0} 将被替换为实际的用户名,{1} 将被替换为实际的大航海级别", "指定用户欢迎设置",
            ])
            compare(child(page, "enableWelcomeToggle").checked, false)
            const wealth = child(page, "wealthLevelLimit")
            compare([wealth.from, wealth.to, wealth.value, wealth.editable], [10, 80, 10, true])
            const medal = child(page, "medalLevelLimit")
            compare([medal.from, medal.to, medal.value, medal.editable], [0, 80, 1, true])
            compare(child(page, "normalUserListView").count, 0)
            compare(child(page, "captainUserListView").count, 0)
            compare(child(page, "uidListView").count, 0)
            compare(child(page, "normalUserInputField").placeholderText, "输入新的欢迎词...")
            compare(child(page, "captainUserInputField").placeholderText, "输入新的欢迎词...")
            compare(child(page, "uidInputField").placeholderText, "输入指定用户UID...")
            compare(child(page, "wordInputField").placeholderText, "自定义欢迎词...")
            compare(child(page, "uidAddButton").text, "添加")
            for (const text of pageTextItems(page))
                compare(text.textFormat, Text.PlainText, text.text)
        }

        function test_switchAndLimitsWriteThrough() {
            SettingsManager.SetMedalLevelLimit(90)
            SettingsManager.SetWealthLevelLimit(5)
            let page = createPage()
            // stored limits outside the range show at its ends and are written back
            compare(child(page, "medalLevelLimit").value, 80)
            compare(SettingsManager.GetMedalLevelLimit(), 80)
            compare(child(page, "wealthLevelLimit").value, 10)
            compare(SettingsManager.GetWealthLevelLimit(), 10)
            const toggle = child(page, "enableWelcomeToggle")
            mouseClick(toggle)
            compare(SettingsManager.CanEntryNotice(), true)
            const medal = child(page, "medalLevelLimit")
            medal.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(SettingsManager.GetMedalLevelLimit(), 79)
            medal.value = 0
            compare(SettingsManager.GetMedalLevelLimit(), 0)
            const wealth = child(page, "wealthLevelLimit")
            wealth.forceActiveFocus()
            keyClick(Qt.Key_Up)
            compare(SettingsManager.GetWealthLevelLimit(), 11)
            wealth.contentItem.selectAll()
            keyClick("3")
            keyClick("5")
            keyClick(Qt.Key_Return)
            compare(SettingsManager.GetWealthLevelLimit(), 35)
            page.destroy()
            page = createPage()
            compare(child(page, "enableWelcomeToggle").checked, true)
            compare(child(page, "medalLevelLimit").value, 0)
            compare(child(page, "wealthLevelLimit").value, 35)
        }

        function test_addTemplate_data() {
            return [
                { tag: "normal", list: "normalUserListView", input: "normalUserInputField", button: "normalUserAddButton",
                  getter: () => SettingsManager.GetNormalEntryNoticeWords() },
                { tag: "guard", list: "captainUserListView", input: "captainUserInputField", button: "captainUserAddButton",
                  getter: () => SettingsManager.GetGuardEntryNoticeWords() },
            ]
        }
        function test_addTemplate(data) {
            const page = createPage()
            const field = child(page, data.input)
            const button = child(page, data.button)
            // blank text is refused and left in the field
            field.text = "   "
            button.clicked()
            expectError(page, "欢迎词不能为空")
            compare(field.text, "   ")
            compare(stored(data.getter), [])
            // trimmed, full-width braces made ASCII, field cleared
            field.text = "  欢迎｛0｝来了 "
            button.clicked()
            expectNoError(page)
            compare(field.text, "")
            compare(stored(data.getter), ["欢迎{0}来了"])
            // duplicates are fine
            field.text = "欢迎{0}来了"
            button.clicked()
            compare(stored(data.getter), ["欢迎{0}来了", "欢迎{0}来了"])
            compare(child(page, data.list).count, 2)
        }

        function test_editTemplateInPlace() {
            const words = SettingsManager.GetNormalEntryNoticeWords()
            words.appendItem("你好{0}")
            words.appendItem("第二条")
            const page = createPage()
            const list = child(page, "normalUserListView")
            tryCompare(list, "count", 2)
            const field = child(rowItem(list, 0), "templateField")
            compare(field.text, "你好{0}")
            // Enter commits the text exactly as typed, full-width braces included
            field.forceActiveFocus()
            field.text = " 嗨｛0｝ "
            keyClick(Qt.Key_Return)
            compare(stored(() => SettingsManager.GetNormalEntryNoticeWords()), [" 嗨｛0｝ ", "第二条"])
            // blanks only are stored as they are
            field.text = "  "
            keyClick(Qt.Key_Return)
            compare(stored(() => SettingsManager.GetNormalEntryNoticeWords())[0], "  ")
            // an emptied field shows the stored text again, nothing written
            field.text = ""
            keyClick(Qt.Key_Return)
            compare(field.text, "  ")
            compare(stored(() => SettingsManager.GetNormalEntryNoticeWords())[0], "  ")
            // Escape puts the stored text back and leaves the field
            field.text = "不要了"
            keyClick(Qt.Key_Escape)
            compare(field.text, "  ")
            verify(!field.activeFocus)
            compare(stored(() => SettingsManager.GetNormalEntryNoticeWords()), ["  ", "第二条"])
            // losing the focus commits too
            field.forceActiveFocus()
            field.text = "失焦提交"
            child(page, "normalUserInputField").forceActiveFocus()
            compare(stored(() => SettingsManager.GetNormalEntryNoticeWords())[0], "失焦提交")
        }

        // Texts past the bound of a settings text are refused, and the main
        // page says why: an edited template shows the stored one again, a
        // template or a viewer's word to add stays in its field to be
        // shortened, and the page claims no other reason.
        function test_textsTooLongAreRefusedWithoutAnotherReason() {
            const tooLong = "长".repeat(1400)  // 4200 bytes
            const words = SettingsManager.GetNormalEntryNoticeWords()
            words.appendItem("你好{0}")
            const page = createPage()
            const list = child(page, "normalUserListView")
            tryCompare(list, "count", 1)
            const field = child(rowItem(list, 0), "templateField")
            field.forceActiveFocus()
            field.insert(field.length, tooLong)
            keyClick(Qt.Key_Return)
            compare(stored(() => SettingsManager.GetNormalEntryNoticeWords()), ["你好{0}"])
            compare(field.text, "你好{0}")

            const input = child(page, "normalUserInputField")
            input.text = tooLong
            child(page, "normalUserAddButton").clicked()
            expectNoError(page)
            compare(stored(() => SettingsManager.GetNormalEntryNoticeWords()), ["你好{0}"])
            compare(input.text, tooLong)

            child(page, "uidInputField").text = "77"
            child(page, "wordInputField").text = tooLong
            child(page, "uidAddButton").clicked()
            expectNoError(page)
            compare(storedUids(), [])
            compare(child(page, "wordInputField").text, tooLong)
        }

        function test_removeTemplateKeepsOne() {
            const words = SettingsManager.GetGuardEntryNoticeWords()
            words.appendItem("一")
            words.appendItem("二")
            const page = createPage()
            const list = child(page, "captainUserListView")
            tryCompare(list, "count", 2)
            child(rowItem(list, 0), "removeTemplateButton").clicked()
            expectNoError(page)
            compare(stored(() => SettingsManager.GetGuardEntryNoticeWords()), ["二"])
            tryCompare(list, "count", 1)
            child(rowItem(list, 0), "removeTemplateButton").clicked()
            expectError(page, "至少保留一个选项")
            compare(stored(() => SettingsManager.GetGuardEntryNoticeWords()), ["二"])
        }

        function test_uidWordRefusals_data() {
            return [
                { tag: "letters", uid: "abc" },
                { tag: "trailing letters", uid: "12abc" },
                { tag: "fraction", uid: "1.5" },
                { tag: "zero", uid: "0" },
                { tag: "negative", uid: "-3" },
                { tag: "blanks", uid: "   " },
                { tag: "exponent", uid: "1e3" },
                { tag: "plus sign", uid: "+7" },
                { tag: "full-width digits", uid: "４２" },
                { tag: "2^64", uid: "18446744073709551616" },
                { tag: "wraps in 64 bits", uid: "18446744073709551617" },
                { tag: "infinity", uid: "Infinity" },
            ]
        }
        function test_uidWordRefusals(data) {
            const page = createPage()
            child(page, "uidInputField").text = data.uid
            child(page, "wordInputField").text = "专属欢迎"
            child(page, "uidAddButton").clicked()
            expectError(page, "UID必须为正整数")
            compare(storedUids(), [])
            compare(SettingsManager.GetUidEntryNoticeWords().GetWordByUid(0), "")
            compare(child(page, "uidInputField").text, data.uid)
            compare(child(page, "wordInputField").text, "专属欢迎")
        }

        function test_uidWordAccepted_data() {
            return [
                { tag: "plain", uid: "42", stored: "42" },
                { tag: "blanks around", uid: " 42 ", stored: "42" },
                { tag: "leading zeros", uid: "007", stored: "7" },
                { tag: "odd above 2^53", uid: "9007199254740993", stored: "9007199254740993" },
                { tag: "largest", uid: "18446744073709551615", stored: "18446744073709551615" },
            ]
        }
        function test_uidWordAccepted(data) {
            const page = createPage()
            const list = child(page, "uidListView")
            child(page, "uidInputField").text = data.uid
            child(page, "wordInputField").text = "<b>{0}</b> 来了"
            child(page, "uidAddButton").clicked()
            expectNoError(page)
            compare(storedUids(), [data.stored])
            compare(SettingsManager.GetUidEntryNoticeWords().GetWordByUid(data.stored), "<b>{0}</b> 来了")
            compare(child(page, "uidInputField").text, "")
            compare(child(page, "wordInputField").text, "")
            tryCompare(list, "count", 1)
            const row = rowItem(list, 0)
            compare(child(row, "uidText").text, data.stored)
            compare(child(row, "uidText").textFormat, Text.PlainText)
            compare(child(row, "wordText").text, "<b>{0}</b> 来了")
            compare(child(row, "wordText").textFormat, Text.PlainText)
        }

        function test_uidWordEmptyAndDuplicate() {
            const page = createPage()
            const uidField = child(page, "uidInputField")
            const wordField = child(page, "wordInputField")
            const add = child(page, "uidAddButton")
            // either field empty: nothing at all
            uidField.text = "5"
            add.clicked()
            wordField.text = "x"
            uidField.text = ""
            add.clicked()
            expectNoError(page)
            compare(storedUids(), [])
            // the second word for one uid is refused, fields kept
            uidField.text = "5"
            wordField.text = "第一"
            add.clicked()
            uidField.text = "5"
            wordField.text = "第二"
            add.clicked()
            expectError(page, "该UID已添加，添加失败")
            compare(uidField.text, "5")
            compare(wordField.text, "第二")
            compare(SettingsManager.GetUidEntryNoticeWords().GetWordByUid("5"), "第一")
        }

        function test_uidListRemovesAndFollowsItsEnd() {
            const page = createPage()
            // the page keeps its model alive through a garbage collection
            gc()
            const list = child(page, "uidListView")
            for (let uid = 1; uid <= 8; ++uid) {
                child(page, "uidInputField").text = String(uid)
                child(page, "wordInputField").text = "词" + uid
                child(page, "uidAddButton").clicked()
            }
            expectNoError(page)
            compare(list.count, 8)
            // the newest row is in view
            tryVerify(() => list.contentHeight > list.height && list.atYEnd, 5000,
                      list.contentHeight + " " + list.height + " " + list.contentY)
            verify(rowItem(list, 7).y + 50 > list.contentY + list.height - 1)
            // "➖" removes the row and the stored word
            list.positionViewAtBeginning()
            child(rowItem(list, 0), "removeUidWordButton").clicked()
            expectNoError(page)
            compare(list.count, 7)
            compare(storedUids().indexOf("1"), -1)
            compare(storedUids().length, 7)
        }

        // Uids beyond 2^53 that a JavaScript number would round onto their
        // even neighbour: each row removes exactly its own uid.
        function test_removeExactUidAbove2To53() {
            const page = createPage()
            const list = child(page, "uidListView")
            const uids = ["9007199254740992", "9007199254740993", "18446744073709551615"]
            for (const uid of uids) {
                child(page, "uidInputField").text = uid
                child(page, "wordInputField").text = "词" + uid
                child(page, "uidAddButton").clicked()
            }
            expectNoError(page)
            compare(storedUids().sort(), uids.slice().sort())
            for (const uid of uids)
                compare(SettingsManager.GetUidEntryNoticeWords().GetWordByUid(uid), "词" + uid)
            tryCompare(list, "count", 3)
            for (const [index, left] of [[2, ["9007199254740992", "9007199254740993"]], [1, ["9007199254740992"]]]) {
                const row = rowItem(list, index)
                compare(child(row, "uidText").text, uids[index])
                child(row, "removeUidWordButton").clicked()
                expectNoError(page)
                compare(storedUids().sort(), left)
                tryCompare(list, "count", index)
            }
        }

        // A word for a uid above 2^53 stored before the page opened: its row removes it.
        function test_removeStoredUidAbove2To53_data() {
            return [{ tag: "above 2^53", uid: "9007199254740993" }, { tag: "largest", uid: "18446744073709551615" }]
        }
        function test_removeStoredUidAbove2To53(data) {
            verify(SettingsManager.GetUidEntryNoticeWords().AddWordByUid(data.uid, "老板好"))
            const page = createPage()
            const list = child(page, "uidListView")
            const row = rowItem(list, 0)
            compare(child(row, "uidText").text, data.uid)
            child(row, "removeUidWordButton").clicked()
            expectNoError(page)
            compare(storedUids(), [])
            compare(SettingsManager.GetUidEntryNoticeWords().GetWordByUid(data.uid), "")
            tryCompare(list, "count", 0)
        }

        function test_compactLayout() {
            const page = createPage()
            const grid = child(page, "uidInputGrid")
            compare(grid.columns, 3)
            tryCompare(child(page, "uidListView"), "height", 200)
            compare(child(page, "uidAddButton").width, 100)
            page.anchors.fill = undefined
            page.width = 400
            page.height = 720
            compare(page.isCompact, true)
            compare(page.titleSize, 20)
            compare(page.cardTitleSize, 16)
            compare(grid.columns, 1)
            tryCompare(child(page, "uidListView"), "height", 150)
            // the button takes the full width of the one column
            tryCompare(child(page, "uidAddButton"), "width", child(page, "uidInputField").width)
            child(page, "uidInputField").text = "77"
            child(page, "wordInputField").text = "紧凑"
            child(page, "uidAddButton").clicked()
            const list = child(page, "uidListView")
            tryCompare(list, "count", 1)
            compare(rowItem(list, 0).height, 60)
        }
    }
}
