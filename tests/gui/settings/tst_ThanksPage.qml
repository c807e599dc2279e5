import QtQuick
import QtTest
import Corvalen 1.0
import Tamrisk 1.0
import CorvalenTest 1.0

// The thanks settings page and its gift-only twin: what they show, what each
// control writes, and when it writes nothing.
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
        name: "ThanksPage"
        when: windowShown
        pageHost: host

        function initTestCase() {
            // a logged-in account, so that saved settings documents are counted
            verify(PageTestSeeder.setRoomId(4242))
            PageTestSeeder.setRobotAccount(4242, "机器人", String(PageTestSeeder.pictureUrl()))
        }

        function init() {
            SettingsManager.SetCanThanksGift(false)
            SettingsManager.SetCanThanksBlindBox(false)
            SettingsManager.SetCanThanksFocus(false)
            SettingsManager.SetCanThanksShare(false)
            SettingsManager.SetThanksGiftTimeout(10)
            SettingsManager.SetThanksFocusWord("")
            SettingsManager.SetThanksShareWord("")
        }

        function test_defaults() {
            const saves = PageTestSeeder.settingsSaveCount()
            const page = openPage("ThanksPage")
            // opening the page saves nothing
            compare(PageTestSeeder.settingsSaveCount(), saves)
            expectTexts(page, [
                "互动答谢", "🎁", "礼物答谢和延迟设置", "启用礼物答谢功能", "礼物答谢延迟 (秒)", "启用盲盒计算",
                "❤️", "关注答谢设置", "启用关注答谢功能", "关注答谢词",
                "🔗", "分享感谢设置", "启用分享感谢功能", "分享感谢词", "提示：{0} 将被替换为实际的用户名",
            ])
            for (const name of ["enableGiftThanksToggle", "enableBlindBoxToggle", "enableFollowThanksToggle",
                                "enableShareThanksToggle"])
                compare(child(page, name).checked, false, name)
            const spin = child(page, "giftThanksDelaySpinBox")
            compare(spin.value, 10)
            compare(spin.from, 0)
            compare(spin.to, 20)
            compare(spin.editable, true)
            const follow = child(page, "followThanksMessageInput")
            compare(follow.text, "")
            compare(follow.placeholderText, "请输入关注答谢词")
            const share = child(page, "shareThanksMessageInput")
            compare(share.text, "")
            compare(share.placeholderText, "请输入分享感谢词")
            compare(SettingsManager.GetThanksGiftTimeout(), 10)
        }

        // A paste past the bound of a settings text is refused: the field
        // shows the stored word again, not a text that was not saved.
        function test_refusedPasteShowsTheStoredWordAgain_data() {
            return [
                { tag: "follow", name: "followThanksMessageInput", write: w => SettingsManager.SetThanksFocusWord(w),
                  read: () => SettingsManager.GetThanksFocusWord() },
                { tag: "share", name: "shareThanksMessageInput", write: w => SettingsManager.SetThanksShareWord(w),
                  read: () => SettingsManager.GetThanksShareWord() },
            ]
        }
        function test_refusedPasteShowsTheStoredWordAgain(data) {
            data.write("谢谢{0}")
            const page = openPage("ThanksPage")
            const field = child(page, data.name)
            field.forceActiveFocus()
            const saves = PageTestSeeder.settingsSaveCount()
            field.insert(field.length, "长".repeat(1400))  // 4200 bytes
            compare(data.read(), "谢谢{0}")
            compare(field.text, "谢谢{0}")
            compare(PageTestSeeder.settingsSaveCount(), saves)
            // a text within the bound is taken as typed
            field.insert(field.length, "！")
            compare(data.read(), "谢谢{0}！")
            compare(field.text, "谢谢{0}！")
        }

        function test_switchesWriteThrough_data() {
            const rows = []
            for (const page of ["ThanksPage", "GiftThanksPage"]) {
                rows.push({ tag: page + " gift", page: page, name: "enableGiftThanksToggle",
                            read: () => SettingsManager.CanThanksGift(), write: on => SettingsManager.SetCanThanksGift(on) })
                rows.push({ tag: page + " blind box", page: page, name: "enableBlindBoxToggle",
                            read: () => SettingsManager.CanThanksBlindBox(), write: on => SettingsManager.SetCanThanksBlindBox(on) })
            }
            rows.push({ tag: "follow", page: "ThanksPage", name: "enableFollowThanksToggle",
                        read: () => SettingsManager.CanThanksFocus(), write: on => SettingsManager.SetCanThanksFocus(on) })
            rows.push({ tag: "share", page: "ThanksPage", name: "enableShareThanksToggle",
                        read: () => SettingsManager.CanThanksShare(), write: on => SettingsManager.SetCanThanksShare(on) })
            return rows
        }
        function test_switchesWriteThrough(data) {
            let page = openPage(data.page)
            let toggle = child(page, data.name)
            compare(toggle.checked, false)
            clickItem(page, toggle)
            compare(data.read(), true)
            page.destroy()
            // shown on when stored on, and a click turns it off
            page = openPage(data.page)
            toggle = child(page, data.name)
            compare(toggle.checked, true)
            compare(data.read(), true)
            clickItem(page, toggle)
            compare(data.read(), false)
        }

        function test_delaySpinBox_data() {
            return [
                { tag: "ThanksPage", page: "ThanksPage" },
                { tag: "GiftThanksPage", page: "GiftThanksPage" },
            ]
        }
        function test_delaySpinBox(data) {
            // a stored delay above the range shows as 20 and is stored as 20
            SettingsManager.SetThanksGiftTimeout(30)
            let page = openPage(data.page)
            let spin = child(page, "giftThanksDelaySpinBox")
            compare(spin.value, 20)
            compare(SettingsManager.GetThanksGiftTimeout(), 20)
            // the up arrow stops at 20, the down arrow at 0, each step is written
            spin.forceActiveFocus()
            keyClick(Qt.Key_Up)
            compare(spin.value, 20)
            keyClick(Qt.Key_Down)
            compare(SettingsManager.GetThanksGiftTimeout(), 19)
            for (let i = 0; i < 25; ++i)
                keyClick(Qt.Key_Down)
            compare(spin.value, 0)
            compare(SettingsManager.GetThanksGiftTimeout(), 0)
            // a typed value counts once confirmed
            spin.contentItem.selectAll()
            keyClick("7")
            compare(SettingsManager.GetThanksGiftTimeout(), 0)
            keyClick(Qt.Key_Return)
            compare(spin.value, 7)
            compare(SettingsManager.GetThanksGiftTimeout(), 7)
            // a typed value outside the range never leaves it
            spin.contentItem.selectAll()
            keyClick("9")
            keyClick("9")
            keyClick(Qt.Key_Return)
            verify(spin.value <= 20, spin.value)
            verify(SettingsManager.GetThanksGiftTimeout() <= 20)
            page.destroy()
            // zero is kept
            page = openPage(data.page)
            spin = child(page, "giftThanksDelaySpinBox")
            spin.value = 0
            page.destroy()
            page = openPage(data.page)
            compare(child(page, "giftThanksDelaySpinBox").value, 0)
            compare(SettingsManager.GetThanksGiftTimeout(), 0)
        }

        function test_wordsWriteEveryEdit_data() {
            return [
                { tag: "follow", name: "followThanksMessageInput",
                  read: () => SettingsManager.GetThanksFocusWord(), write: word => SettingsManager.SetThanksFocusWord(word) },
                { tag: "share", name: "shareThanksMessageInput",
                  read: () => SettingsManager.GetThanksShareWord(), write: word => SettingsManager.SetThanksShareWord(word) },
            ]
        }
        function test_wordsWriteEveryEdit(data) {
            data.write("谢谢{0}")
            let page = openPage("ThanksPage")
            let field = child(page, data.name)
            // the loaded word is shown, not written back
            compare(field.text, "谢谢{0}")
            compare(data.read(), "谢谢{0}")
            // every keystroke is written
            field.forceActiveFocus()
            field.cursorPosition = field.text.length
            keyClick("a")
            compare(data.read(), "谢谢{0}a")
            keyClick("b")
            compare(data.read(), "谢谢{0}ab")
            // deleting character by character ends with the empty word, not
            // with a stray first character
            for (let i = 0; i < 7; ++i) {
                keyClick(Qt.Key_Backspace)
                compare(data.read(), field.text)
            }
            compare(field.text, "")
            compare(data.read(), "")
            // select all and delete at once stores the empty word too
            type(field, "hi {0}")
            compare(data.read(), "hi {0}")
            field.selectAll()
            keyClick(Qt.Key_Delete)
            compare(data.read(), "")
            page.destroy()
            // an assignment by the page itself (no focus) is never written
            data.write("原文")
            page = openPage("ThanksPage")
            field = child(page, data.name)
            verify(!field.activeFocus)
            field.text = "别处改的"
            compare(data.read(), "原文")
        }

        function test_giftThanksPageHoldsOnlyTheGiftCard() {
            const page = openPage("GiftThanksPage")
            expectTexts(page, ["礼物答谢设置", "🎁", "自定义礼物答谢词和延迟设置", "启用礼物答谢功能",
                               "礼物答谢延迟 (秒)", "启用盲盒计算"])
            compare(findChild(page, "followThanksMessageInput"), null)
            compare(findChild(page, "enableShareThanksToggle"), null)
            compare(page.isCompact, undefined)
            // fixed sizes whatever the width
            page.width = 400
            compare(child(page, "pageTitle").font.pixelSize, 24)
            compare(child(page, "giftCard").height, 650)
        }

        function test_compactLayout() {
            const page = openPage("ThanksPage")
            compare(page.isCompact, false)
            compare(child(page, "pageTitle").font.pixelSize, 24)
            compare(page.cardMargins, 25)
            page.anchors.fill = undefined
            page.width = 400
            compare(page.isCompact, true)
            compare(child(page, "pageTitle").font.pixelSize, 20)
            compare(page.cardMargins, 15)
            const card = child(page, "giftCard")
            verify(card.width <= 400, card.width)
            compare(card.height, 400)
            compare(child(page, "followCard").height, 250)
        }
    }
}
