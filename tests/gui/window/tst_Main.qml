import QtQuick
import QtTest
import Corvalen 1.0
import Tamrisk 1.0
import CorvalenTest 1.0

// The main window: the first page comes from one Init call, and the size
// classes follow the window's width.
PageTest {
    id: testCase
    name: "Main"
    when: windowShown

    Component {
        id: mainComponent
        Main {}
    }

    function init() {
        PageTestSeeder.resetApi()
    }

    // Whether `item` was made from the module's file `file` ("MainPage.qml").
    function isPage(item, file) {
        return item !== null && String(item).startsWith(file.replace(".qml", "_QMLTYPE_"))
    }

    function loaderOf(window) {
        return findChild(window.contentItem, "mainLoader")
    }

    function test_firstPageFromInit_data() {
        return [
            { tag: "account ready", init: true, page: "MainPage.qml", other: "LoginPage.qml" },
            { tag: "no account", init: false, page: "LoginPage.qml", other: "MainPage.qml" },
        ]
    }
    function test_firstPageFromInit(data) {
        PageTestSeeder.setApiResult("Init", data.init)
        const window = createTemporaryObject(mainComponent, testCase)
        verify(window)
        const loader = loaderOf(window)
        verify(loader)
        tryCompare(loader, "status", Loader.Ready)
        compare(String(loader.source), data.page)
        verify(isPage(loader.item, data.page), String(loader.item))
        compare(PageTestSeeder.apiCallCount("Init"), 1)
        compare(PageTestSeeder.apiCalls()[0], "Init")   // before the page asks anything
        compare(loader.item.parent, loader)
        compare(loader.item.width, window.width)

        // Later changes of the login state and of the window never ask again.
        PageTestSeeder.setApiResult("Init", !data.init)
        window.width = 700
        window.height = 900
        settle(loader)
        nextTurn()
        compare(PageTestSeeder.apiCallCount("Init"), 1)
        verify(isPage(loader.item, data.page), String(loader.item))

        // Pages move the loader themselves, by relative file name.
        loader.source = data.other
        tryCompare(loader, "status", Loader.Ready)
        verify(isPage(loader.item, data.other), String(loader.item))
        compare(PageTestSeeder.apiCallCount("Init"), 1)
    }

    function test_window() {
        const window = createTemporaryObject(mainComponent, testCase)
        compare(window.title, "Velmora机器人")
        compare(window.width, 1200)
        compare(window.height, 800)
        compare(window.minimumWidth, 360)
        compare(window.minimumHeight, 640)
        verify(window.visible)
        verify(Qt.colorEqual(window.color, "#f8f5f2"))
    }

    function test_sizeClasses_data() {
        return [
            { tag: "360x640", width: 360, height: 640, portrait: true, compact: true, medium: false, wide: false },
            { tag: "599x800", width: 599, height: 800, portrait: true, compact: true, medium: false, wide: false },
            { tag: "600x800", width: 600, height: 800, portrait: true, compact: false, medium: true, wide: false },
            { tag: "800x800", width: 800, height: 800, portrait: false, compact: false, medium: true, wide: false },
            { tag: "1023x700", width: 1023, height: 700, portrait: false, compact: false, medium: true, wide: false },
            { tag: "1024x700", width: 1024, height: 700, portrait: false, compact: false, medium: false, wide: true },
            { tag: "1024x1200", width: 1024, height: 1200, portrait: true, compact: false, medium: false, wide: true },
            { tag: "1200x800", width: 1200, height: 800, portrait: false, compact: false, medium: false, wide: true },
        ]
    }
    function test_sizeClasses(data) {
        const window = createTemporaryObject(mainComponent, testCase)
        window.width = data.width
        window.height = data.height
        // the window takes a new size when the platform confirms it
        tryCompare(window.contentItem, "width", data.width)
        tryCompare(window.contentItem, "height", data.height)
        compare(window.isPortrait, data.portrait)
        compare(window.isCompact, data.compact)
        compare(window.isMedium, data.medium)
        compare(window.isWide, data.wide)
    }

    // Closed while a settings change waits for another program's hold on
    // the history file, the window says so first and stays open: the user
    // stays (取消), quits anyway, or, left asking, sees it close by itself
    // once the change is written. With every change written it closes
    // without asking.
    function test_closingWithSettingsNotStoredSaysSoFirst() {
        PageTestSeeder.setApiResult("Init", true)
        const window = createTemporaryObject(mainComponent, testCase)
        tryCompare(loaderOf(window), "status", Loader.Ready)
        verify(PageTestSeeder.holdHistoryFile())
        SettingsManager.SetCanSignIn(!SettingsManager.CanSignIn())
        window.close()
        const dialog = findChild(window, "unstoredEditsDialog")
        verify(dialog)
        tryCompare(dialog, "opened", true)
        verify(window.visible)
        compare(findChild(window, "unstoredEditsText").text,
                "另一个程序正占用历史记录文件，设置的修改还没有存入。\n现在退出，这些修改将丢失。")
        mouseClick(findChild(window, "stayButton"))
        tryCompare(dialog, "visible", false)
        verify(window.visible)

        // Asked again and left asking: closed once the change is written.
        window.close()
        tryCompare(dialog, "opened", true)
        PageTestSeeder.releaseHistoryFile()
        tryCompare(window, "visible", false, 20000)
        compare(SettingsManager.UnstoredEditsNotice(), "")

        // Quit anyway.
        const other = createTemporaryObject(mainComponent, testCase)
        tryCompare(loaderOf(other), "status", Loader.Ready)
        verify(PageTestSeeder.holdHistoryFile())
        SettingsManager.SetCanSignIn(!SettingsManager.CanSignIn())
        other.close()
        const asking = findChild(other, "unstoredEditsDialog")
        tryCompare(asking, "opened", true)
        mouseClick(findChild(other, "quitAnywayButton"))
        tryCompare(other, "visible", false)
        PageTestSeeder.releaseHistoryFile()
        tryVerify(() => SettingsManager.UnstoredEditsNotice() === "", 20000)

        const again = createTemporaryObject(mainComponent, testCase)
        tryCompare(loaderOf(again), "status", Loader.Ready)
        again.close()
        tryCompare(again, "visible", false)
        compare(findChild(again, "unstoredEditsDialog").visible, false)
    }

    // Closed while a settings change waits for another program's hold, and
    // then the file refuses the change once the other program let go (the
    // disk takes no byte more): the dialog says the change could not be
    // stored, no longer that another program holds the file, and waits for
    // nothing; the window stays open until the user decides.
    function test_closingWithSettingsTheFileRefusesSaysTheyAreNotStored() {
        PageTestSeeder.setApiResult("Init", true)
        const window = createTemporaryObject(mainComponent, testCase)
        tryCompare(loaderOf(window), "status", Loader.Ready)
        verify(PageTestSeeder.holdHistoryFile())
        SettingsManager.SetCanSignIn(!SettingsManager.CanSignIn())
        window.close()
        const dialog = findChild(window, "unstoredEditsDialog")
        tryCompare(dialog, "opened", true)
        const text = findChild(window, "unstoredEditsText")
        compare(text.text, "另一个程序正占用历史记录文件，设置的修改还没有存入。\n现在退出，这些修改将丢失。")

        verify(PageTestSeeder.refuseFileGrowth())
        PageTestSeeder.releaseHistoryFile()
        tryCompare(text, "text", "设置的修改没能保存到历史记录文件。\n现在退出，这些修改将丢失。", 20000)
        PageTestSeeder.allowFileGrowth()
        verify(window.visible)
        verify(dialog.opened)
        mouseClick(findChild(window, "stayButton"))
        tryCompare(dialog, "visible", false)

        // The next change is stored again.
        SettingsManager.SetCanSignIn(!SettingsManager.CanSignIn())
        tryVerify(() => SettingsManager.UnstoredEditsNotice() === "", 20000)
        window.close()
        tryCompare(window, "visible", false)
    }
}
