import QtQuick
import QtQuick.Controls
import QtTest
import Tamrisk 1.0
import Corvalen 1.0
import CorvalenTest 1.0

// The login page inside the main window: the QR code asked for when the
// page opens and shown when it comes, with its time query, a fresh code on
// demand, the poll every 2500 ms, and the hand-over to the
// main page opened on the live danmaku list.
PageTest {
    id: testCase
    name: "LoginPage"
    when: windowShown

    Component {
        id: mainComponent
        Main {}
    }

    SignalSpy {
        id: codeAnswers
        target: BilibiliApi
        signalName: "loginQRCodeChanged"
    }

    function init() {
        PageTestSeeder.resetApi()
        codeAnswers.clear()
        PageTestSeeder.setApiResult("Init", false)
    }

    // The main window on its login page.
    function loginWindow() {
        const window = createTemporaryObject(mainComponent, testCase)
        verify(window)
        const loader = findChild(window.contentItem, "mainLoader")
        tryCompare(loader, "status", Loader.Ready)
        compare(String(loader.source), "LoginPage.qml")
        return { window: window, loader: loader, page: loader.item }
    }

    // The page stamps a code's address with the time in ms: two presses
    // within one millisecond would give one address.
    function nextMillisecond() {
        const now = Date.now()
        tryVerify(() => Date.now() > now, 1000)
    }

    function isPage(item, file) {
        return item !== null && String(item).startsWith(file.replace(".qml", "_QMLTYPE_"))
    }

    function test_qrCodeAndRefresh() {
        const picture = String(PageTestSeeder.pictureUrl())
        PageTestSeeder.setApiResult("RequestLoginQRCode", picture)
        const before = Date.now()
        const shown = loginWindow()
        const page = shown.page
        const image = findChild(page, "qrCodeImage")
        const square = findChild(page, "qrCodePlaceholder")
        compare(PageTestSeeder.apiCallCount("RequestLoginQRCode"), 1)

        // the code's address, once it came, with the time it came as its query
        tryVerify(() => String(image.source).length > 0, 5000)
        const source = String(image.source)
        verify(source.startsWith(picture + "?"), source)
        const stamp = Number(source.substring(picture.length + 1))
        verify(stamp >= before && stamp <= Date.now(), source)
        tryCompare(image, "status", Image.Ready, 5000)

        // white on black, sharp, 10 px inside the black square
        verify(Qt.colorEqual(square.color, "black"))
        compare([square.width, square.height, square.radius], [200, 200, 4])
        compare([image.width, image.height], [190, 190])
        compare(image.x, 5)
        compare(image.y, 5)
        verify(!image.smooth)
        const frame = findChild(page, "qrFrame")
        compare([frame.width, frame.height, frame.radius], [220, 220, 8])
        verify(Qt.colorEqual(frame.color, "#f9f9f9"))
        verify(Qt.colorEqual(frame.border.color, "#e0e0e0"))

        // texts
        compare(findChild(page, "pageTitle").text, "哔哩哔哩 (゜-゜)つロ干杯")
        compare(findChild(page, "hint").text, "请使用B站客户端扫描二维码登录")
        const button = findChild(page, "refreshButton")
        compare(button.text, "刷新二维码")
        compare(button.width, 180)
        compare(button.height, 40)
        compare(button.background.height, 40)
        compare([findChild(page, "loginCard").width, findChild(page, "loginCard").height], [400, 450])

        // each press asks for a new code, shown under a new address when it comes
        nextMillisecond()
        mouseClick(button)
        compare(PageTestSeeder.apiCallCount("RequestLoginQRCode"), 2)
        tryVerify(() => String(image.source) !== source, 5000)
        const second = String(image.source)
        verify(second.startsWith(picture + "?"), second)
        nextMillisecond()
        mouseClick(button)
        compare(PageTestSeeder.apiCallCount("RequestLoginQRCode"), 3)
        tryVerify(() => String(image.source) !== second, 5000)
        tryCompare(image, "status", Image.Ready, 5000)
        // the poll goes on for the new code
        verify(findChild(page, "loginCheckTimer").running)
        compare(PageTestSeeder.apiCallCount("RunRobot"), 0)
    }

    function test_noCodeLeavesTheSquareEmpty() {
        PageTestSeeder.setApiResult("RequestLoginQRCode", "")
        const shown = loginWindow()
        const image = findChild(shown.page, "qrCodeImage")
        tryCompare(codeAnswers, "count", 1)
        compare(String(image.source), "")
        compare(image.status, Image.Null)
        verify(Qt.colorEqual(findChild(shown.page, "qrCodePlaceholder").color, "black"))
        verify(findChild(shown.page, "loginCheckTimer").running)
    }

    function test_pollHandsOverToTheDanmakuPage() {
        PageTestSeeder.setApiResult("RequestLoginQRCode", String(PageTestSeeder.pictureUrl()))
        PageTestSeeder.setApiResults("IsLoginSuccess", [false, true])
        PageTestSeeder.setApiResult("RobotIsRunning", false)
        SettingsManager.SetRoomId(5151)
        const created = Date.now()
        const shown = loginWindow()
        const timer = findChild(shown.page, "loginCheckTimer")
        compare(timer.interval, 2500)
        verify(timer.repeat)
        verify(timer.running)
        compare(PageTestSeeder.apiCallCount("IsLoginSuccess"), 0)

        // the first poll after 2500 ms: not yet, the page stays
        tryVerify(() => PageTestSeeder.apiCallCount("IsLoginSuccess") === 1, 20000)
        verify(Date.now() - created >= 2400, "first poll after " + (Date.now() - created) + " ms")
        verify(isPage(shown.loader.item, "LoginPage.qml"))

        // the second: logged in, the main page on the live danmaku list
        tryVerify(() => isPage(shown.loader.item, "MainPage.qml"), 20000)
        verify(Date.now() - created >= 4900, "hand-over after " + (Date.now() - created) + " ms")
        verify(String(shown.loader.source).endsWith("/MainPage.qml"), String(shown.loader.source))
        const main = shown.loader.item
        compare(main.initialPage, "Danmaku")
        const content = findChild(main, "contentLoader")
        verify(String(content.source).endsWith("DanmakuPage.qml"), String(content.source))
        verify(isPage(content.item, "DanmakuPage.qml"), String(content.item))
        tryCompare(content, "status", Loader.Ready)
        compare(findChild(main, "sidebar").currentPage, "Danmaku")

        // the main page read its states at creation and once more for the login page
        compare(PageTestSeeder.apiCallCount("RobotIsRunning"), 2)
        compare(PageTestSeeder.apiCallCount("RunRobot"), 0)
        compare(findChild(main, "statusIndicator").text, "未连接")
        compare(findChild(main, "roomIdInput").text, "5151")

        // the login page is gone with its timer: no more polls
        const polls = PageTestSeeder.apiCallCount("IsLoginSuccess")
        compare(polls, 2)
        // a whole poll interval more, measured: this test is about the poll's timing
        wait(3000)
        compare(PageTestSeeder.apiCallCount("IsLoginSuccess"), polls)
        compare(PageTestSeeder.apiCallCount("Init"), 1)
    }

    function test_compactWindow() {
        const shown = loginWindow()
        shown.window.width = 360
        shown.window.height = 640
        tryCompare(shown.window.contentItem, "width", 360)
        const card = findChild(shown.page, "loginCard")
        compare(card.width, 360)
        const square = findChild(shown.page, "qrCodePlaceholder")
        const at = square.mapToItem(shown.page, 0, 0)
        verify(at.x >= 0 && at.x + square.width <= 360, "square at " + at.x)
    }
}
