import QtQuick
import QtTest
import QtQuick.Dialogs
import Corvalen 1.0
import CorvalenTest 1.0

// Every type of the module loads by module and type name; the pages follow
// the conventions of the window (compact below 600 px of their own width,
// the message dialog "提示" with one OK button).
PageTest {
    id: testCase
    name: "Module"
    when: windowShown

    Item {
        id: host
        width: 1200
        height: 800
    }

    readonly property var pages: [
        "LoginPage", "MainPage", "Sidebar", "LoginInfoPage", "DanmakuPage", "DanmakuRecordPage",
        "DailyTopicPage", "SettingsPage", "StatsPage", "GiftPage", "BlindboxPage", "SignInPage", "PKPage",
        "GiftDisplayConfigPage", "ThanksPage", "GiftThanksPage", "WelcomePage", "AiResponsePage",
        "DrawByLotPage", "TimedDanmakuPage", "BlacklistPage", "DanmakuMessage", "StatsCard", "ToggleSwitch",
        "Card", "AccentButton", "LabelText", "CardHeader", "StatisticsPageBase", "ChoiceButton", "DayMonthChooser",
    ]
    readonly property var windows: ["Main", "WarningRunNotSingle", "InitializationPage"]

    function create(type, parentItem) {
        const object = Qt.createQmlObject("import Corvalen 1.0\n" + type + " {}\n", parentItem, type)
        verify(object, type)
        return object
    }

    function test_everyTypeLoads_data() {
        return pages.map(type => ({ tag: type, type: type }))
    }
    function test_everyTypeLoads(data) {
        const page = create(data.type, host)
        verify(page.width >= 0)
        page.destroy()
    }

    function test_windowTypesCompile_data() {
        return windows.map(type => ({ tag: type, type: type }))
    }
    function test_windowTypesCompile(data) {
        // Compiled only: creating them would call Init or open the warning.
        const component = Qt.createComponent("qrc:/qt/qml/Corvalen/Src/GUI/qml/" + data.type + ".qml")
        compare(component.status, Component.Ready, component.errorString())
    }

    function test_compactBelow600OwnWidth_data() {
        return pages.map(type => ({ tag: type, type: type }))
    }
    function test_compactBelow600OwnWidth(data) {
        const page = create(data.type, host)
        if (page.isCompact === undefined) {
            page.destroy()
            skip("no compact layout")
        }
        // The account page has titles of its own size.
        const titles = data.type === "LoginInfoPage" ? [18, 22] : [20, 24]
        page.width = 599
        compare(page.isCompact, true)
        if (page.titleSize !== undefined)
            compare(page.titleSize, titles[0])
        page.width = 600
        compare(page.isCompact, false)
        if (page.titleSize !== undefined)
            compare(page.titleSize, titles[1])
        page.destroy()
    }

    function test_feedbackDialog_data() {
        return pages.map(type => ({ tag: type, type: type }))
    }
    function test_feedbackDialog(data) {
        const page = create(data.type, host)
        if (page.showError === undefined) {
            page.destroy()
            skip("reports no problems")
        }
        const dialog = findChild(page, "feedbackDialog") || page.children.find(c => c.objectName === "feedbackDialog")
        const found = dialog || page.data.find(c => c.objectName === "feedbackDialog")
        verify(found, "feedbackDialog")
        compare(found.title, "提示")
        compare(found.buttons, MessageDialog.Ok)
        compare(found.modality, Qt.ApplicationModal)
        page.showError("出错了")
        compare(found.text, "出错了")
        tryCompare(found, "visible", true)
        found.close()
        page.destroy()
    }
}
