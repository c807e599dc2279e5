import QtQuick
import QtQuick.Controls
import QtTest
import Tamrisk 1.0
import Corvalen 1.0
import CorvalenTest 1.0

// The main page: connection states in both panels, the connect buttons and
// their two failure texts, room id edits (digits only, 1 … 2^53 − 1, a
// running robot stopped), the sidebar's navigation, the compact layout with
// its drawer, the status and live-state timers (triggered directly) and the
// refresh when the robot's running state changes.
Item {
    id: scene
    width: 1100
    height: 800

    Item {
        id: host
        width: 1000
        height: 700
    }

    PageTest {
        id: testCase
        name: "MainPage"
        when: windowShown

        Component {
            id: pageComponent
            MainPage {
                anchors.fill: parent
            }
        }

        function init() {
            PageTestSeeder.resetApi()
            // The account whose settings are read (a test may have logged it out).
            PageTestSeeder.setRobotAccount(4242, "机器人", "")
            SettingsManager.SetRoomId(4242)
            host.width = 1000
            host.height = 700
        }

        // A page whose creation has run; the stand-in's record starts afresh.
        function createPage(properties) {
            const page = openPage(pageComponent, host, properties)
            PageTestSeeder.resetApi()
            return page
        }

        // Clicks the entry `page` of `sidebar`, scrolled into sight first.
        function clickEntry(sidebar, page) {
            const flick = findChild(sidebar, "scroll").contentItem
            const entry = findChild(sidebar, "entry_" + page)
            flick.contentY = Math.max(0, Math.min(entry.y, flick.contentHeight - flick.height))
            settle(sidebar)
            mouseClick(entry)
        }

        function loadedFile(page) {
            const source = String(child(page, "contentLoader").source)
            return source.substring(source.lastIndexOf("/") + 1)
        }

        function closeDialog(page) {
            const dialog = child(page, "feedbackDialog")
            if (dialog.visible)
                dialog.close()
        }

        function test_statesInBothPanels_data() {
            return [
                { tag: "running, live", running: true, linked: true, living: true, button: "断开连接",
                  compactButton: "断开", state: "已连接", stateColour: "#4caf50", live: "已开播", liveColour: "#4caf50" },
                { tag: "running, off air", running: true, linked: true, living: false, button: "断开连接",
                  compactButton: "断开", state: "已连接", stateColour: "#4caf50", live: "未开播", liveColour: "#f44336" },
                // refused, or waiting to try again: running, but not connected
                { tag: "running, not accepted", running: true, linked: false, living: true, button: "断开连接",
                  compactButton: "断开", state: "正在连接…", stateColour: "#f44336", live: "已开播",
                  liveColour: "#4caf50" },
                // a link left over from a robot that no longer runs says nothing
                { tag: "stopped, stale link", running: false, linked: true, living: false, button: "连接房间",
                  compactButton: "连接", state: "未连接", stateColour: "#f44336", live: "", liveColour: "#f44336" },
                { tag: "stopped, live", running: false, living: true, button: "连接房间", compactButton: "连接",
                  state: "未连接", stateColour: "#f44336", live: "", liveColour: "#4caf50" },
                { tag: "stopped", running: false, living: false, button: "连接房间", compactButton: "连接",
                  state: "未连接", stateColour: "#f44336", live: "", liveColour: "#f44336" },
                // a robot that ended by itself says why; a running one has nothing to say
                { tag: "ended by itself", running: false, living: false, button: "连接房间", compactButton: "连接",
                  reason: "弹幕服务器拒绝了认证（-101），已停止重连",
                  state: "未连接：弹幕服务器拒绝了认证（-101），已停止重连", stateColour: "#f44336", live: "",
                  liveColour: "#f44336" },
                { tag: "running, stale reason", running: true, linked: true, living: true, button: "断开连接",
                  compactButton: "断开",
                  reason: "无法连接弹幕服务器，已停止重连",
                  state: "已连接", stateColour: "#4caf50", live: "已开播", liveColour: "#4caf50" },
            ]
        }
        function test_statesInBothPanels(data) {
            PageTestSeeder.setApiResult("RobotIsRunning", data.running)
            PageTestSeeder.setApiResult("IsRoomLiving", data.living)
            PageTestSeeder.setApiResult("robotStopReason", data.reason || "")
            PageTestSeeder.setApiResult("robotLinked", data.linked || false)
            const page = createTemporaryObject(pageComponent, host)
            // read at creation
            compare(child(page, "connectButton").text, data.button)
            compare(child(page, "statusIndicator").text, data.state)
            verify(Qt.colorEqual(child(page, "statusIndicator").color, data.stateColour))
            compare(child(page, "statusLiveRoomStatus").text, data.live)
            verify(Qt.colorEqual(child(page, "statusLiveRoomStatus").color, data.liveColour))
            compare(child(page, "roomIdInput").text, "4242")
            compare(child(page, "compactConnectButton").text, data.compactButton)
            compare(child(page, "compactStatusIndicator").text, data.state)
            verify(Qt.colorEqual(child(page, "compactStatusIndicator").color, data.stateColour))
            verify(Qt.colorEqual(child(page, "compactStatusDot").color, data.stateColour))
            compare(child(page, "compactRoomIdInput").text, "4242")
            // the page holds the keyboard focus, no field does
            verify(page.activeFocus)
            verify(!child(page, "roomIdInput").activeFocus)

            // updateStatus reads everything again
            PageTestSeeder.setApiResult("RobotIsRunning", !data.running)
            SettingsManager.SetRoomId(77)
            PageTestSeeder.setApiResult("robotStopReason", "")
            PageTestSeeder.setApiResult("robotLinked", true)
            page.updateStatus()
            compare(child(page, "statusIndicator").text, data.running ? "未连接" : "已连接")
            compare(child(page, "compactConnectButton").text, data.running ? "连接" : "断开")
            compare(child(page, "roomIdInput").text, "77")
            compare(child(page, "compactRoomIdInput").text, "77")
            compare(SettingsManager.GetRoomId(), 77)
        }

        function test_connectButtons_data() {
            return [
                { tag: "wide, start fails", width: 1000, button: "connectButton", running: [false], run: false,
                  calls: ["RobotIsRunning", "RunRobot", "RobotIsRunning", "IsRoomLiving"], error: "连接失败，请输入正确的房间号" },
                { tag: "compact, start fails", width: 400, button: "compactConnectButton", running: [false], run: false,
                  calls: ["RobotIsRunning", "RunRobot", "RobotIsRunning", "IsRoomLiving"],
                  error: "连接失败，请使用主播帐号或者设置正确的授权码连接直播间" },
                { tag: "wide, the account not set up yet", width: 1000, button: "connectButton", running: [false],
                  run: false, notice: "无法连接到B站，正在重试…",
                  error: "无法连接到B站，正在重试…",
                  calls: ["RobotIsRunning", "IsRoomLiving", "RobotIsRunning", "RunRobot", "RobotIsRunning", "IsRoomLiving"] },
                { tag: "compact, the account not set up yet", width: 400, button: "compactConnectButton",
                  running: [false], run: false, notice: "无法连接到B站，正在重试…",
                  error: "无法连接到B站，正在重试…",
                  calls: ["RobotIsRunning", "IsRoomLiving", "RobotIsRunning", "RunRobot", "RobotIsRunning", "IsRoomLiving"] },
                { tag: "wide, starts", width: 1000, button: "connectButton", running: [false, true], run: true,
                  calls: ["RobotIsRunning", "RunRobot", "RobotIsRunning", "IsRoomLiving"], error: "" },
                { tag: "compact, starts", width: 400, button: "compactConnectButton", running: [false, true], run: true,
                  calls: ["RobotIsRunning", "RunRobot", "RobotIsRunning", "IsRoomLiving"], error: "" },
                { tag: "wide, stops", width: 1000, button: "connectButton", running: [true, false], run: true,
                  calls: ["RobotIsRunning", "StopRobot", "RobotIsRunning", "IsRoomLiving"], error: "" },
                { tag: "compact, stops", width: 400, button: "compactConnectButton", running: [true, false], run: true,
                  calls: ["RobotIsRunning", "StopRobot", "RobotIsRunning", "IsRoomLiving"], error: "" },
            ]
        }
        function test_connectButtons(data) {
            host.width = data.width
            const page = createPage()
            // A notice refreshes the states first.
            PageTestSeeder.setAccountNotice(data.notice || "")
            PageTestSeeder.setApiResults("RobotIsRunning", data.running)
            PageTestSeeder.setApiResult("robotLinked", true)
            PageTestSeeder.setApiResult("RunRobot", data.run)
            const button = child(page, data.button)
            verify(button.visible)
            mouseClick(button)
            compare(PageTestSeeder.apiCalls(), data.calls)
            const dialog = child(page, "feedbackDialog")
            compare(dialog.title, "提示")
            compare(dialog.visible, data.error !== "")
            if (data.error !== "")
                compare(dialog.text, data.error)
            // the states afterwards
            const nowRunning = data.running[data.running.length - 1]
            const idle = data.notice || "未连接"
            compare(child(page, "statusIndicator").text, nowRunning ? "已连接" : idle)
            compare(child(page, "compactStatusIndicator").text, nowRunning ? "已连接" : idle)
            closeDialog(page)
        }

        // Connecting chooses the room shown, the default room 3 included: it
        // is saved with its mark, so the robot joins it at the next start.
        function test_connectingChoosesTheRoomShown() {
            PageTestSeeder.setRobotAccount(4242, "机器人", "")
            verify(PageTestSeeder.loadSettings('{"roomId":3,"robotAuthorizationCode":"C"}'))
            const page = createPage()
            compare(child(page, "roomIdInput").text, "3")
            PageTestSeeder.setApiResults("RobotIsRunning", [false, true])
            PageTestSeeder.setApiResult("RunRobot", true)
            const saves = PageTestSeeder.settingsSaveCount()
            mouseClick(child(page, "connectButton"))
            tryVerify(() => PageTestSeeder.settingsSaveCount() === saves + 1, 5000)
            const saved = PageTestSeeder.lastSavedSettings()
            verify(saved.indexOf('"roomId":3,"roomIdChosen":true') >= 0, saved)
            PageTestSeeder.setRobotAccount(0, "", "", false)
        }

        // A document applied while the page is shown, as the maker's copy
        // taking over provisional settings is: the room fields and the shown
        // page show it at once, and the next edit and the next connect store
        // it with that edit, not the values shown before.
        function test_documentAppliedWhileShownIsShownAndKept() {
            PageTestSeeder.setRobotAccount(4242, "机器人", "")
            verify(PageTestSeeder.loadSettings('{"roomId":3,"thanksGiftTimeout":9,"robotAuthorizationCode":"C"}'))
            const page = createPage({ initialPage: "Thanks" })
            compare(loadedFile(page), "ThanksPage.qml")
            compare(child(child(page, "contentLoader").item, "giftThanksDelaySpinBox").value, 9)
            compare(child(page, "roomIdInput").text, "3")

            verify(PageTestSeeder.loadSettings(
                '{"roomId":5151,"roomIdChosen":true,"thanksGiftTimeout":1,"robotAuthorizationCode":"C"}'))
            compare(child(page, "roomIdInput").text, "5151")
            compare(child(page, "compactRoomIdInput").text, "5151")
            compare(loadedFile(page), "ThanksPage.qml")
            const spin = child(child(page, "contentLoader").item, "giftThanksDelaySpinBox")
            compare(spin.value, 1)
            spin.forceActiveFocus()
            keyClick(Qt.Key_Up)
            compare(SettingsManager.GetThanksGiftTimeout(), 2)

            PageTestSeeder.setApiResults("RobotIsRunning", [false, true])
            PageTestSeeder.setApiResult("RunRobot", true)
            mouseClick(child(page, "connectButton"))
            compare(PageTestSeeder.apiCallCount("RunRobot"), 1)
            compare(SettingsManager.GetRoomId(), 5151)
            tryVerify(() => PageTestSeeder.lastSavedSettings().indexOf('"thanksGiftTimeout":2') >= 0, 5000,
                      PageTestSeeder.lastSavedSettings())
            const saved = PageTestSeeder.lastSavedSettings()
            verify(saved.indexOf('"roomId":5151,"roomIdChosen":true') >= 0, saved)
            PageTestSeeder.setRobotAccount(0, "", "", false)
        }

        // Settings not read yet (the start's read behind another program's
        // hold on the history file, or still to come): the page shows none of
        // the built-in defaults as the streamer's. A page that shows settings
        // waits in a card saying why (no delay 10 to press "+" on), the room
        // fields show no room and take no typing, the state says why, and 连接房间
        // starts nothing and says why. Once read, the streamer's own values show.
        function test_settingsNotReadShowNoneOfTheDefaults_data() {
            return [
                { tag: "held", uid: 4343, held: true, notice: "正在读取设置…（另一个程序正占用历史记录文件）" },
                { tag: "not read yet", uid: 4344, held: false, notice: "正在读取设置…" },
            ]
        }
        function test_settingsNotReadShowNoneOfTheDefaults(data) {
            verify(PageTestSeeder.awaitSettings(data.uid,
                '{"roomId":5151,"roomIdChosen":true,"thanksGiftTimeout":4,"robotAuthorizationCode":"C"}', data.held))
            PageTestSeeder.setApiResult("RunRobot", true)
            const page = createPage({ initialPage: "Thanks" })
            const loader = child(page, "contentLoader")
            compare(loader.item, null)
            verify(findChild(page, "giftThanksDelaySpinBox") === null)
            verify(child(page, "settingsWait").visible)
            compare(child(page, "settingsWaitText").text.replace("\n", ""), data.notice)
            compare(child(page, "statusIndicator").text, data.notice)
            compare(child(page, "compactStatusIndicator").text, data.notice)
            for (const name of ["roomIdInput", "compactRoomIdInput"]) {
                const field = child(page, name)
                compare(field.text, "", name)
                verify(field.readOnly, name)
            }
            const saves = PageTestSeeder.settingsSaveCount()
            mouseClick(child(page, "connectButton"))
            compare(PageTestSeeder.apiCallCount("RunRobot"), 0)
            expectError(page, "无法连接房间：" + data.notice)
            compare(PageTestSeeder.settingsSaveCount(), saves)
            // A page without settings is shown meanwhile.
            clickEntry(child(page, "sidebar"), "Gift")
            compare(loadedFile(page), "GiftPage.qml")
            verify(loader.item !== null)
            clickEntry(child(page, "sidebar"), "Thanks")
            compare(loader.item, null)

            // The settings are read: the streamer's own values.
            PageTestSeeder.setRobotAccount(data.uid, "主播", "")
            verify(loader.item !== null)
            compare(loadedFile(page), "ThanksPage.qml")
            verify(!child(page, "settingsWait").visible)
            compare(child(loader.item, "giftThanksDelaySpinBox").value, 4)
            compare(child(page, "statusIndicator").text, "未连接")
            compare(child(page, "roomIdInput").text, "5151")
            verify(!child(page, "roomIdInput").readOnly)
        }

        // The refusal of a text past its bound: 字节 and 汉字 stay whole on
        // their line however narrow the dialog that shows it.
        function test_tooLongTextRefusalKeepsItsWordsWhole() {
            const page = createPage()
            SettingsManager.SetThanksFocusWord("长".repeat(1400))  // 4200 bytes
            const dialog = feedbackDialog(page)
            tryCompare(dialog, "visible", true)
            const message = dialog.text
            verify(message.indexOf("4096") > 0, message)
            const probe = Qt.createQmlObject('import QtQuick; TextEdit { wrapMode: TextEdit.Wrap }', host)
            probe.font.family = Qt.application.font.family
            probe.font.pixelSize = 14
            probe.text = message
            const line = i => probe.positionToRectangle(i).y
            for (let width = 40; width <= 700; ++width) {
                probe.width = width
                for (const [first, second] of [["字", "节"], ["汉", "字"]]) {
                    const at = message.indexOf(first, message.indexOf("4096"))
                    const end = message.indexOf(second, at + 1)
                    verify(at > 0 && end > at, first + second)
                    compare(line(at), line(end), first + second + " broken across two lines at width " + width)
                }
            }
            probe.destroy()
            closeDialog(page)
            SettingsManager.SetThanksFocusWord("")
        }

        // Settings read with a text past the bound of a settings text: the
        // main page says it was cut, once.
        function test_settingsTextCutOnReadingIsSaid() {
            const page = createPage()
            const dialog = feedbackDialog(page)
            compare(dialog.visible, false)
            verify(PageTestSeeder.loadSettings('{"thanksFocusNotice":"' + "长".repeat(1400) + '"}'))
            tryCompare(dialog, "visible", true)
            verify(dialog.text.indexOf("已截短") >= 0, dialog.text)
            closeDialog(page)
            const again = createPage()
            compare(feedbackDialog(again).visible, false)
            SettingsManager.SetThanksFocusWord("")
        }

        // A failed start is reported; the next click starts a new robot.
        function test_secondClickAfterAFailedStartConnects() {
            const page = createPage()
            PageTestSeeder.setApiResult("RobotIsRunning", false)
            PageTestSeeder.setApiResults("RunRobot", [false, true])
            mouseClick(child(page, "connectButton"))
            compare(child(page, "feedbackDialog").visible, true)
            closeDialog(page)
            PageTestSeeder.setApiResults("RobotIsRunning", [false, true])
            mouseClick(child(page, "connectButton"))
            compare(child(page, "feedbackDialog").visible, false)
            compare(PageTestSeeder.apiCallCount("RunRobot"), 2)
            compare(child(page, "connectButton").text, "断开连接")
        }

        // Types `keys` into `field` as the user does.
        function typeInto(field, keys, clear) {
            field.forceActiveFocus()
            if (clear)
                field.selectAll()
            for (const key of keys)
                keyClick(key)
        }

        function typeText(text) {
            for (const character of text)
                keyClick(character)
        }

        function test_roomIdEdit_data() {
            return [
                { tag: "wide", width: 1000, field: "roomIdInput", other: "compactRoomIdInput" },
                { tag: "compact", width: 400, field: "compactRoomIdInput", other: "roomIdInput" },
            ]
        }
        function test_roomIdEdit(data) {
            host.width = data.width
            const page = createPage()
            const field = child(page, data.field)
            const other = child(page, data.other)
            PageTestSeeder.setApiResult("RobotIsRunning", false)

            // every accepted keystroke is stored, as a number
            typeInto(field, [Qt.Key_1, Qt.Key_2], true)
            compare(SettingsManager.GetRoomId(), 12)
            typeInto(field, [Qt.Key_3], false)
            compare(SettingsManager.GetRoomId(), 123)
            compare(PageTestSeeder.apiCallCount("StopRobot"), 0)
            // the other panel keeps its text until the next refresh
            compare(other.text, "4242")

            // digits only
            typeInto(field, [Qt.Key_A, Qt.Key_Minus, Qt.Key_Period, Qt.Key_Space], false)
            compare(field.text, "123")
            compare(SettingsManager.GetRoomId(), 123)

            // emptying writes nothing; the refresh brings the stored id back
            typeInto(field, [Qt.Key_Backspace, Qt.Key_Backspace], false)
            compare(SettingsManager.GetRoomId(), 1)
            typeInto(field, [Qt.Key_Backspace], false)
            compare(field.text, "")
            compare(SettingsManager.GetRoomId(), 1)
            typeInto(field, [Qt.Key_0], false)
            compare(SettingsManager.GetRoomId(), 1)     // room 0 does not exist
            page.forceActiveFocus()
            page.updateStatus()
            compare(field.text, "1")
            compare(other.text, "1")

            // the largest id JavaScript holds exactly is taken, one more is not
            field.forceActiveFocus()
            field.selectAll()
            typeText("9007199254740991")
            compare(SettingsManager.GetRoomId(), 9007199254740991)
            field.selectAll()
            typeText("9007199254740992")
            compare(field.text, "9007199254740992")
            compare(SettingsManager.GetRoomId(), 900719925474099)   // the keystroke before
            // ids beyond 2^52 arrive exact, odd ones too
            field.selectAll()
            typeText("4503599627370497")
            compare(SettingsManager.GetRoomId(), 4503599627370497)
            // at most 16 digits
            typeText("5")
            compare(field.text, "4503599627370497")
            // leading zeros name the stored room: nothing new is written
            field.selectAll()
            typeText("0042")
            compare(SettingsManager.GetRoomId(), 42)
            PageTestSeeder.resetApi()
            PageTestSeeder.setApiResult("RobotIsRunning", true)
            keyClick(Qt.Key_Backspace)
            compare(SettingsManager.GetRoomId(), 4)
            // the robot stopped and the refresh wrote the stored id into both fields
            compare(field.text, "4")
            compare(other.text, "4")
            compare(PageTestSeeder.apiCallCount("StopRobot"), 1)

            // texts the page assigns itself are never written back
            page.forceActiveFocus()
            field.text = "555"
            compare(SettingsManager.GetRoomId(), 4)
        }

        function test_newRoomIdStopsARunningRobot_data() {
            return [
                { tag: "wide", width: 1000, field: "roomIdInput" },
                { tag: "compact", width: 400, field: "compactRoomIdInput" },
            ]
        }
        function test_newRoomIdStopsARunningRobot(data) {
            host.width = data.width
            PageTestSeeder.setApiResult("RobotIsRunning", true)
            PageTestSeeder.setApiResult("IsRoomLiving", true)
            const page = createTemporaryObject(pageComponent, host)
            settle(page)
            compare(child(page, "connectButton").text, "断开连接")
            PageTestSeeder.resetApi()
            PageTestSeeder.setApiResults("RobotIsRunning", [true, false])
            typeInto(child(page, data.field), [Qt.Key_9], false)
            compare(SettingsManager.GetRoomId(), 42429)
            compare(PageTestSeeder.apiCalls(), ["RobotIsRunning", "StopRobot", "RobotIsRunning", "IsRoomLiving"])
            // it stops in the room it joined: its messages and reconnects
            // read the stored room, so the typed one is stored after
            compare(PageTestSeeder.apiCallRooms("StopRobot"), ["4242"])
            // at once, both panels: stopped, the new id in both fields
            compare(child(page, "connectButton").text, "连接房间")
            compare(child(page, "compactConnectButton").text, "连接")
            compare(child(page, "statusIndicator").text, "未连接")
            compare(child(page, "compactStatusIndicator").text, "未连接")
            compare(child(page, "roomIdInput").text, "42429")
            compare(child(page, "compactRoomIdInput").text, "42429")
            // the room change never reconnects by itself
            typeInto(child(page, data.field), [Qt.Key_1], false)
            compare(PageTestSeeder.apiCallCount("StopRobot"), 1)
            compare(PageTestSeeder.apiCallCount("RunRobot"), 0)
        }

        // A typed room is used at once but chosen only by connecting to it:
        // the keystrokes leave the document (what the next start loads, and
        // what is uploaded) as it was, with the room connected to before and
        // its mark, so at most one save of it goes out, not one a key. A
        // click on a field that names no room (emptied, one digit too many)
        // joins nothing, not the partial number stored last.
        function test_typedRoomIsChosenOnlyByConnecting_data() {
            return [
                { tag: "214, wide", width: 1000, field: "roomIdInput", button: "connectButton",
                  keys: "214", joins: "214" },
                { tag: "214, compact", width: 400, field: "compactRoomIdInput", button: "compactConnectButton",
                  keys: "214", joins: "214" },
                { tag: "21, emptied", width: 1000, field: "roomIdInput", button: "connectButton",
                  keys: "21\b\b", joins: "" },
                { tag: "one digit too many", width: 400, field: "compactRoomIdInput", button: "compactConnectButton",
                  keys: "9007199254740992", joins: "" },
            ]
        }
        function test_typedRoomIsChosenOnlyByConnecting(data) {
            host.width = data.width
            PageTestSeeder.setRobotAccount(4242, "机器人", "")
            verify(PageTestSeeder.loadSettings('{"roomId":5000,"robotAuthorizationCode":"C"}'))
            const page = createPage()
            const field = child(page, data.field)
            compare(field.text, "5000")
            PageTestSeeder.setApiResult("RobotIsRunning", false)
            const saves = PageTestSeeder.settingsSaveCount()
            typeInto(field, [], true)
            for (const key of data.keys.split(""))
                keyClick(key === "\b" ? Qt.Key_Backspace : key)
            verify(SettingsManager.GetRoomId() !== 5000)
            nextTurn()
            verify(PageTestSeeder.settingsSaveCount() - saves <= 1,
                   "saves while typing: " + (PageTestSeeder.settingsSaveCount() - saves))
            const typed = PageTestSeeder.lastSavedSettings()
            if (PageTestSeeder.settingsSaveCount() > saves)
                verify(typed.indexOf('"roomId":5000,"roomIdChosen":true') >= 0, typed)

            PageTestSeeder.setApiResults("RobotIsRunning", [false, true])
            PageTestSeeder.setApiResult("RunRobot", true)
            mouseClick(child(page, data.button))
            const dialog = child(page, "feedbackDialog")
            if (data.joins !== "") {
                compare(PageTestSeeder.apiCallCount("RunRobot"), 1)
                compare(dialog.visible, false)
                tryVerify(() => PageTestSeeder.lastSavedSettings().indexOf('"roomId":' + data.joins + ',"roomIdChosen":true') >= 0,
                          5000, PageTestSeeder.lastSavedSettings())
            } else {
                compare(PageTestSeeder.apiCallCount("RunRobot"), 0)
                compare(dialog.visible, true)
                compare(dialog.text, "连接失败，请输入正确的房间号")
                // the field shows the stored room again; nothing was chosen
                compare(field.text, String(SettingsManager.GetRoomId()))
                nextTurn()
                verify(PageTestSeeder.lastSavedSettings() === typed, PageTestSeeder.lastSavedSettings())
                closeDialog(page)
            }
            PageTestSeeder.setRobotAccount(0, "", "", false)
        }

        function test_firstPage_data() {
            return [
                { tag: "start-up", properties: {}, page: "DailyTopic" },
                { tag: "after login", properties: { initialPage: "Danmaku" }, page: "Danmaku" },
            ]
        }
        function test_firstPage(data) {
            const page = createPage(data.properties)
            compare(loadedFile(page), data.page + "Page.qml")
            compare(child(page, "sidebar").currentPage, data.page)
            compare(child(page, "drawerSidebar").currentPage, data.page)
        }

        function test_sidebarEntriesLoadTheirPages_data() {
            return ["GiftDisplayConfig", "DailyTopic", "Danmaku", "DanmakuRecord", "LoginInfo", "TimedDanmaku",
                    "Welcome", "AiResponse", "DrawByLot", "SignIn", "Thanks", "Gift", "Blindbox", "PK",
                    "Blacklist", "Settings"].map(page => ({ tag: page, page: page }))
        }
        function test_sidebarEntriesLoadTheirPages(data) {
            const page = createPage({ initialPage: data.page === "Gift" ? "PK" : "Gift" })
            const loader = child(page, "contentLoader")
            clickEntry(child(page, "sidebar"), data.page)
            compare(loadedFile(page), data.page + "Page.qml")
            tryVerify(() => loader.status !== Loader.Loading, 5000)
            compare(loader.status, Loader.Ready)
            compare(child(page, "sidebar").currentPage, data.page)
        }

        function test_choosingTheShownPageKeepsIt() {
            const page = createPage({ initialPage: "Danmaku" })
            const loader = child(page, "contentLoader")
            const shown = loader.item
            verify(shown)
            clickEntry(child(page, "sidebar"), "Danmaku")
            compare(loader.item, shown)
            // another page, then back: created anew
            clickEntry(child(page, "sidebar"), "Settings")
            clickEntry(child(page, "sidebar"), "Danmaku")
            compare(loadedFile(page), "DanmakuPage.qml")
            verify(loader.item !== shown)
        }

        function test_layouts_data() {
            return [
                { tag: "wide", width: 1000, compact: false, barHeight: 50, margin: 20 },
                { tag: "600", width: 600, compact: false, barHeight: 50, margin: 20 },
                { tag: "599", width: 599, compact: true, barHeight: 110, margin: 10 },
                { tag: "360", width: 360, compact: true, barHeight: 110, margin: 10 },
            ]
        }
        function test_layouts(data) {
            host.width = data.width
            const page = createPage()
            compare(page.isCompact, data.compact)
            compare(page.sidebarWidth, data.compact ? 0 : 70)
            compare(child(page, "sidebar").visible, !data.compact)
            compare(child(page, "widePanel").visible, !data.compact)
            compare(child(page, "compactPanel").visible, data.compact)
            compare(child(page, "menuButton").visible, data.compact)
            compare(child(page, "drawer").interactive, data.compact)
            const status = child(page, "status")
            compare(status.height, data.barHeight)
            compare(status.mapToItem(page, 0, 0).x, data.compact ? 0 : 70)
            compare(status.width, data.width - (data.compact ? 0 : 70))
            const loader = child(page, "contentLoader")
            const loaderAt = loader.mapToItem(page, 0, 0)
            compare(loaderAt.y, data.barHeight + data.margin)
            compare(loaderAt.x, (data.compact ? 0 : 70) + data.margin)
            compare(loaderAt.y + loader.height, host.height - data.margin)
            if (data.compact) {
                const menu = child(page, "menuButton")
                compare(menu.x, 10)
                compare(menu.y, 10)
                compare(menu.width, 40)
                compare(menu.height, 40)
                compare(menu.text, "")
                compare(child(page, "compactPanel").y, 50)
            } else {
                // the wide panel fits inside the bar
                const panel = child(page, "widePanel")
                verify(panel.x >= 0 && panel.x + panel.width <= status.width, panel.x + " " + panel.width)
            }
        }

        function test_compactDrawer() {
            host.width = 400
            const page = createPage({ initialPage: "Danmaku" })
            const drawer = child(page, "drawer")
            const drawerSidebar = child(page, "drawerSidebar")
            verify(!drawer.opened)
            compare(drawer.width, 70)
            compare(drawer.height, page.height)
            verify(drawer.modal)
            mouseClick(child(page, "menuButton"))
            tryCompare(drawer, "position", 1, 5000)
            compare(drawerSidebar.currentPage, "Danmaku")

            // a choice in the drawer loads the page and closes the drawer
            clickEntry(drawerSidebar, "Gift")
            compare(loadedFile(page), "GiftPage.qml")
            tryCompare(drawer, "position", 0, 5000)
            tryCompare(drawer, "visible", false, 5000)
            compare(drawerSidebar.currentPage, "Gift")

            // a press outside closes it too
            mouseClick(child(page, "menuButton"))
            tryCompare(drawer, "position", 1, 5000)
            mouseClick(page, 300, 400)
            tryCompare(drawer, "position", 0, 5000)
            compare(loadedFile(page), "GiftPage.qml")

            // wide again: the visible sidebar marks the entry last chosen in it
            host.width = 900
            settle(page)
            compare(child(page, "sidebar").visible, true)
            compare(child(page, "sidebar").currentPage, "Danmaku")
            compare(loadedFile(page), "GiftPage.qml")
            verify(!drawer.interactive)
            host.width = 400
            settle(page)
            compare(drawerSidebar.currentPage, "Gift")
        }

        function test_bothFieldsLookAlike() {
            const page = createPage()
            for (const [name, placeholder, size] of [["roomIdInput", "请输入直播间房间号...", 14],
                                                      ["compactRoomIdInput", "直播间号...", 12]]) {
                const field = child(page, name)
                compare(field.placeholderText, placeholder)
                compare(field.font.pixelSize, size)
                verify(Qt.colorEqual(field.background.color, "#fcfcfc"))
                verify(Qt.colorEqual(field.background.border.color, "#e0e0e0"))
                compare(field.background.radius, 6)
            }
            const button = child(page, "connectButton")
            verify(Qt.colorEqual(button.background.color, "#e8a798"))
            compare(button.background.radius, 6)
            const status = child(page, "status")
            compare(status.radius, 12)
            compare(status.border.width, 2)
            verify(Qt.colorEqual(status.border.color, "#e8e5e2"))
            // the focused field shows the accent
            child(page, "roomIdInput").forceActiveFocus()
            verify(Qt.colorEqual(child(page, "roomIdInput").background.border.color, "#e8a798"))
        }

        function test_timers() {
            const page = createPage()
            const timer = child(page, "timer")
            const check = child(page, "checkLiveStatusTimer")
            const quit = child(page, "quitTimer")
            compare([timer.interval, timer.repeat, timer.running], [60000, true, true])
            compare([check.interval, check.repeat, check.running], [1800000, true, true])
            compare([quit.interval, quit.repeat, quit.running], [1800000, false, false])

            // the minute tick refreshes the states
            PageTestSeeder.setApiResult("RobotIsRunning", true)
            PageTestSeeder.setApiResult("robotLinked", true)
            timer.triggered()
            compare(PageTestSeeder.apiCalls(), ["RobotIsRunning", "IsRoomLiving"])
            compare(child(page, "statusIndicator").text, "已连接")

            // a live room keeps the half-hour checks going
            PageTestSeeder.resetApi()
            PageTestSeeder.setApiResult("IsRoomLiving", true)
            check.triggered()
            compare(PageTestSeeder.apiCalls(), ["IsRoomLiving"])
            verify(check.running)
            verify(!quit.running)

            // off the air: one more half hour
            PageTestSeeder.setApiResult("IsRoomLiving", false)
            check.triggered()
            verify(!check.running)
            verify(quit.running)
            compare(quit.interval, 1800000)

            // back on the air: the checks resume
            PageTestSeeder.setApiResult("IsRoomLiving", true)
            quit.stop()     // a single shot has stopped when it fires
            quit.triggered()
            verify(check.running)
            verify(!quit.running)
            compare(PageTestSeeder.apiCallCount("RunRobot"), 0)
            compare(PageTestSeeder.apiCallCount("StopRobot"), 0)
        }

        // A robot whose live connection ended by itself shows at once, not
        // at the minute's tick.
        function test_robotEndingByItselfShowsAtOnce() {
            PageTestSeeder.setApiResult("RobotIsRunning", true)
            PageTestSeeder.setApiResult("robotLinked", true)
            const page = createPage()
            compare(child(page, "statusIndicator").text, "已连接")
            compare(child(page, "compactStatusIndicator").text, "已连接")

            PageTestSeeder.setApiResult("RobotIsRunning", false)
            BilibiliApi.robotRunningChanged()
            tryCompare(child(page, "statusIndicator"), "text", "未连接")
            compare(child(page, "compactStatusIndicator").text, "未连接")
            compare(child(page, "connectButton").text, "连接房间")
            compare(child(page, "compactConnectButton").text, "连接")
            compare(child(page, "statusLiveRoomStatus").text, "")
            compare(PageTestSeeder.apiCalls(), ["RobotIsRunning", "IsRoomLiving"])
            compare(child(page, "timer").running, true)
        }

        // A running robot is connected only while its auth is accepted; a
        // change of its link shows at once, both ways.
        function test_linkChangesShowAtOnce() {
            PageTestSeeder.setApiResult("RobotIsRunning", true)
            const page = createPage()
            PageTestSeeder.setApiResult("RobotIsRunning", true)
            compare(child(page, "statusIndicator").text, "正在连接…")
            verify(Qt.colorEqual(child(page, "compactStatusDot").color, "#f44336"))

            PageTestSeeder.setApiResult("robotLinked", true)
            BilibiliApi.robotLinkedChanged()
            tryCompare(child(page, "statusIndicator"), "text", "已连接")
            compare(child(page, "compactStatusIndicator").text, "已连接")
            verify(Qt.colorEqual(child(page, "compactStatusDot").color, "#4caf50"))

            // refused at the next try: running, connecting again
            PageTestSeeder.setApiResult("robotLinked", false)
            BilibiliApi.robotLinkedChanged()
            tryCompare(child(page, "statusIndicator"), "text", "正在连接…")
            compare(child(page, "compactStatusIndicator").text, "正在连接…")
            compare(child(page, "connectButton").text, "断开连接")
        }

        // A run whose log file could not be opened logs to the console
        // alone: the first main page says so in one Chinese sentence naming
        // the file once, the system's reason on a line of its own below it;
        // a main page made again does not.
        function test_aRunWithoutItsLogFileSaysSoOnce() {
            PageTestSeeder.logWithoutFile(true)
            const first = createPage()
            const dialog = child(first, "feedbackDialog")
            tryCompare(dialog, "visible", true)
            verify(dialog.text.indexOf("无法打开日志文件 ") === 0, dialog.text)
            verify(dialog.text.indexOf("log-1.txt") > 0, dialog.text)
            compare(dialog.text.split("log-1.txt").length, 2, dialog.text)
            verify(dialog.text.indexOf("控制台") > 0, dialog.text)
            verify(dialog.text.endsWith("。"), dialog.text)
            // Only the path and "stderr" are not Chinese: no system message inside.
            compare(dialog.text.replace(/ \S*log-1\.txt，/, "").replace("stderr", "").search(/[A-Za-z:]/), -1,
                    dialog.text)
            compare(dialog.informativeText, "系统给出的原因：Not a directory")
            closeDialog(first)
            // Another message of the page has no such line below it.
            first.showError("提示文字")
            compare(dialog.informativeText, "")
            closeDialog(first)
            first.destroy()
            const again = createPage()
            PageTestSeeder.logWithoutFile(false)
            compare(child(again, "feedbackDialog").visible, false)
        }
    }
}
