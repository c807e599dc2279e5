import QtQuick
import QtTest
import Corvalen 1.0
import Tamrisk 1.0
import CorvalenTest 1.0

// The AI reply page: the switch, the wake word with its length rule and the
// role text, each written as typed.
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
        name: "AiResponsePage"
        when: windowShown
        pageType: "AiResponsePage"
        pageHost: host

        function initTestCase() {
            verify(PageTestSeeder.setRoomId(4242))
            PageTestSeeder.setRobotAccount(4242, "机器人", String(PageTestSeeder.pictureUrl()))
        }

        function init() {
            SettingsManager.SetIsOpenAIEnable(false)
            SettingsManager.SetOpenAIWakeWord("小爱同学")
            SettingsManager.SetOpenAISystemPrompt("You are a helpful assistant.")
        }

        function test_textsAndDefaults() {
            const saves = PageTestSeeder.settingsSaveCount()
            const page = createPage()
            compare(PageTestSeeder.settingsSaveCount(), saves, "opening the page saved")
            expectTexts(page, [
                "AI智能回复设置", "🤖", "启用AI智能回复功能", "机器人的名字", "AI角色设定",
                "提示：设置AI的行为方式，例如：'你是一个直播间的智能助手，需要简洁友好地回答问题'",
            ])
            compare(child(page, "enableAIResponseToggle").checked, false)
            const wake = child(page, "wakeWordInput")
            compare(wake.text, "小爱同学")
            compare(wake.placeholderText, "输入唤醒机器人的名字")
            const prompt = child(page, "systemPromptInput")
            compare(prompt.text, "You are a helpful assistant.")
            compare(prompt.placeholderText, "输入AI角色设定...")
            compare(prompt.height, 100)
            compare(page.cardHeight, 450)
            compare(child(page, "aiCard").height, 450)
            tryCompare(wake, "width", child(page, "cardColumn").width - 150)
            expectNoError(page)
        }

        function test_switchWritesThrough() {
            let page = createPage()
            mouseClick(child(page, "enableAIResponseToggle"))
            compare(SettingsManager.GetIsOpenAIEnable(), true)
            page.destroy()
            page = createPage()
            compare(child(page, "enableAIResponseToggle").checked, true)
        }

        function test_wakeWordLengthRule() {
            const page = createPage()
            const wake = child(page, "wakeWordInput")
            wake.forceActiveFocus()
            wake.cursorPosition = wake.text.length
            // clearing one character at a time stores each text of two or more
            keyClick(Qt.Key_Backspace)
            compare(SettingsManager.GetOpenAIWakeWord(), "小爱同")
            keyClick(Qt.Key_Backspace)
            compare(SettingsManager.GetOpenAIWakeWord(), "小爱")
            expectNoError(page)
            keyClick(Qt.Key_Backspace)
            expectError(page, "唤醒词长度应在2到10个字符之间")
            compare(wake.text, "小")
            compare(SettingsManager.GetOpenAIWakeWord(), "小爱")
            // a whole new word replacing the selection, one character long
            wake.forceActiveFocus()
            wake.text = "小爱同学"
            expectNoError(page)
            compare(SettingsManager.GetOpenAIWakeWord(), "小爱同学")
            wake.selectAll()
            keyClick("a")
            expectError(page, "唤醒词长度应在2到10个字符之间")
            compare(SettingsManager.GetOpenAIWakeWord(), "小爱同学")
            // ten characters are fine, the eleventh is reported, stays in the field
            wake.forceActiveFocus()
            wake.text = " abcdefgh "                                    // pasted at once
            expectNoError(page)
            compare(SettingsManager.GetOpenAIWakeWord(), " abcdefgh ")  // blanks kept
            wake.forceActiveFocus()
            wake.cursorPosition = wake.text.length
            keyClick("z")
            expectError(page, "唤醒词长度应在2到10个字符之间")
            compare(wake.text, " abcdefgh z")
            compare(SettingsManager.GetOpenAIWakeWord(), " abcdefgh ")
        }

        function test_roleTextWritesEveryEdit() {
            SettingsManager.SetOpenAISystemPrompt("abc")
            const page = createPage()
            const prompt = child(page, "systemPromptInput")
            // an assignment without focus writes nothing
            prompt.text = "页面自己填的"
            compare(SettingsManager.GetOpenAISystemPrompt(), "abc")
            prompt.text = "abc"
            prompt.forceActiveFocus()
            prompt.cursorPosition = prompt.text.length
            keyClick("d")
            compare(SettingsManager.GetOpenAISystemPrompt(), "abcd")
            // deleting character by character ends at the last one-character text
            for (let i = 0; i < 4; ++i)
                keyClick(Qt.Key_Backspace)
            compare(prompt.text, "")
            compare(SettingsManager.GetOpenAISystemPrompt(), "a")
            expectNoError(page)
            // select all and delete leaves the stored text alone
            type(prompt, "你是主播的助手")
            compare(SettingsManager.GetOpenAISystemPrompt(), "a你是主播的助手".slice(1))
            prompt.selectAll()
            keyClick(Qt.Key_Delete)
            compare(SettingsManager.GetOpenAISystemPrompt(), "你是主播的助手")
        }

        // A paste past the bound of a settings text is refused: the field
        // shows the stored role text again.
        function test_refusedPasteShowsTheStoredRoleTextAgain() {
            SettingsManager.SetOpenAISystemPrompt("你是助手")
            const page = createPage()
            const prompt = child(page, "systemPromptInput")
            prompt.forceActiveFocus()
            prompt.insert(prompt.length, "长".repeat(1400))  // 4200 bytes
            compare(SettingsManager.GetOpenAISystemPrompt(), "你是助手")
            compare(prompt.text, "你是助手")
        }

        function test_compactLayout() {
            const page = createPage()
            page.anchors.fill = undefined
            page.width = 400
            compare(page.isCompact, true)
            compare(page.titleSize, 20)
            compare(page.cardHeight, 400)
            tryCompare(child(page, "aiCard"), "height", 400)
            const wake = child(page, "wakeWordInput")
            tryCompare(wake, "width", child(page, "cardColumn").width - 150)
            verify(child(page, "aiCard").width <= 400)
        }
    }
}
