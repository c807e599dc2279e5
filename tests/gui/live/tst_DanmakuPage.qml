import QtQuick
import QtTest
import Tamrisk 1.0
import Corvalen 1.0
import CorvalenTest 1.0

// The live danmaku page: the program's list shown newest first (at most 100
// rows), scrolled back to the top on every change, and the outgoing length
// limit written through from its spin box.
Item {
    id: scene
    width: 1000
    height: 1000

    Item {
        id: host
        width: 800
        height: 900
    }

    PageTest {
        id: testCase
        name: "DanmakuPage"
        when: windowShown

        Component {
            id: pageComponent
            DanmakuPage {
                anchors.fill: parent
            }
        }

        function init() {
            DanmakuModel.clearMessages()
            tryVerify(() => DanmakuModel.rowCount() === 0, 5000)
            SettingsManager.SetBilibiliDanmuMaxCharLimit(20)
            host.width = 800
            host.height = 900
        }

        function addRows(first, count) {
            const before = DanmakuModel.rowCount()
            for (let i = first; i < first + count; ++i)
                PageTestSeeder.addDanmaku("观众" + i, "弹幕" + i, i % 4)
            tryVerify(() => DanmakuModel.rowCount() === Math.min(100, before + count), 5000)
        }

        function test_texts_data() {
            return [
                { tag: "wide", width: 800, height: 900, title: 24, cardTitle: 18, card: 520, limitCard: 100, label: 14,
                  text: "机器人弹幕字数限制(默认为20，按机器人帐号限制，如果设置超过B站限制会发送不了)", spacing: 10 },
                { tag: "compact", width: 599, height: 900, title: 20, cardTitle: 16, card: 540, limitCard: 120, label: 12,
                  text: "弹幕字数限制(默认20)", spacing: 6 },
                { tag: "compact low", width: 400, height: 500, title: 20, cardTitle: 16, card: 400, limitCard: 120, label: 12,
                  text: "弹幕字数限制(默认20)", spacing: 6 },
            ]
        }
        function test_texts(data) {
            host.width = data.width
            host.height = data.height
            const page = createTemporaryObject(pageComponent, host)
            compare(page.isCompact, data.width < 600)
            compare(child(page, "pageTitle").text, "实时弹幕")
            compare(child(page, "pageTitle").font.pixelSize, data.title)
            compare(child(page, "cardTitle").text, "直播间弹幕")
            compare(child(page, "cardTitle").font.pixelSize, data.cardTitle)
            compare(child(page, "danmakuCard").height, data.card)
            compare(child(page, "limitCard").height, data.limitCard)
            compare(child(page, "limitLabel").text, data.text)
            compare(child(page, "limitLabel").font.pixelSize, data.label)
            compare(child(page, "limitLabel").wrapMode, Text.WordWrap)
            verify(child(page, "limitLabel").width <= child(page, "limitCard").width)
            compare(child(page, "bilibiliDanmuMaxCharLimit").font.pixelSize, data.label)
            compare(child(page, "danmakuListView").spacing, data.spacing)
            compare(child(page, "content").width, page.width)
        }

        function test_emptyWithoutDanmaku() {
            const page = createTemporaryObject(pageComponent, host)
            compare(child(page, "danmakuListView").count, 0)
        }

        function test_rowsShowTheModelsRoles() {
            PageTestSeeder.addDanmaku("舰长甲", "<b>上船</b>", 3)
            PageTestSeeder.addDanmaku("路人乙", "晚上好", 0)
            tryVerify(() => DanmakuModel.rowCount() === 2, 5000)
            const page = createTemporaryObject(pageComponent, host)
            const list = child(page, "danmakuListView")
            compare(list.count, 2)
            list.forceLayout()
            const newest = list.itemAtIndex(0)
            compare(newest.userName, "路人乙")
            compare(newest.messageText, "晚上好")
            compare(newest.messageType, 0)
            verify(/^\d\d:\d\d$/.test(newest.messageTime), newest.messageTime)
            compare(newest.width, list.width)
            const guard = list.itemAtIndex(1)
            compare(guard.userName, "舰长甲")
            compare(guard.messageText, "<b>上船</b>")
            compare(findChild(guard, "messageLabel").textFormat, Text.PlainText)
            compare(guard.messageType, 3)
            compare(findChild(guard, "badgeText").text, "舰长")
            verify(list.clip)
        }

        function test_keepsTheNewestHundredAtTheTop() {
            const page = createTemporaryObject(pageComponent, host)
            const list = child(page, "danmakuListView")
            addRows(0, 30)
            tryCompare(list, "count", 30)
            // the user scrolls down; the next danmaku brings the list back up
            list.forceLayout()
            list.contentY = list.contentHeight - list.height
            verify(!list.atYBeginning)
            addRows(30, 75)
            tryCompare(list, "count", 100)
            tryVerify(() => list.atYBeginning, 2000)
            list.forceLayout()
            compare(list.itemAtIndex(0).userName, "观众104")
            compare(list.itemAtIndex(0).messageText, "弹幕104")
            list.positionViewAtEnd()
            tryVerify(() => list.itemAtIndex(99) !== null, 2000)
            compare(list.itemAtIndex(99).userName, "观众5")

            // one more: still 100, newest on top, scrolled back up
            list.forceLayout()
            list.contentY = list.contentHeight - list.height
            verify(!list.atYBeginning)
            addRows(105, 1)
            tryVerify(() => list.atYBeginning, 2000)
            list.forceLayout()
            compare(list.count, 100)
            compare(list.itemAtIndex(0).userName, "观众105")

            // emptied when the robot stops
            DanmakuModel.clearMessages()
            tryCompare(list, "count", 0)
        }

        function test_storedLimitIsShownAndBroughtIntoRange_data() {
            return [
                { tag: "default", stored: 20, shown: 20, after: 20 },
                { tag: "zero", stored: 0, shown: 0, after: 0 },
                { tag: "top", stored: 40, shown: 40, after: 40 },
                { tag: "above the range", stored: 55, shown: 40, after: 40 },
                { tag: "far above", stored: 1000, shown: 40, after: 40 },
            ]
        }
        function test_storedLimitIsShownAndBroughtIntoRange(data) {
            SettingsManager.SetBilibiliDanmuMaxCharLimit(data.stored)
            compare(SettingsManager.GetBilibiliDanmuMaxCharLimit(), data.stored)
            const page = createTemporaryObject(pageComponent, host)
            const box = child(page, "bilibiliDanmuMaxCharLimit")
            compare(box.from, 0)
            compare(box.to, 40)
            compare(box.stepSize, 1)
            compare(box.value, data.shown)
            compare(SettingsManager.GetBilibiliDanmuMaxCharLimit(), data.after)
        }

        function test_limitWritesThrough() {
            SettingsManager.SetBilibiliDanmuMaxCharLimit(25)
            const page = createTemporaryObject(pageComponent, host)
            const box = child(page, "bilibiliDanmuMaxCharLimit")
            box.forceActiveFocus()
            verify(box.activeFocus)
            keyClick(Qt.Key_Up)
            compare(box.value, 26)
            compare(SettingsManager.GetBilibiliDanmuMaxCharLimit(), 26)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(SettingsManager.GetBilibiliDanmuMaxCharLimit(), 24)

            // typed values: accepted within 0 … 40 only
            box.contentItem.selectAll()
            keyClick(Qt.Key_3)
            keyClick(Qt.Key_5)
            keyClick(Qt.Key_Return)
            compare(box.value, 35)
            compare(SettingsManager.GetBilibiliDanmuMaxCharLimit(), 35)
            box.contentItem.selectAll()
            keyClick(Qt.Key_9)
            keyClick(Qt.Key_9)
            keyClick(Qt.Key_Return)
            verify(box.value >= 0 && box.value <= 40, "value " + box.value)
            compare(SettingsManager.GetBilibiliDanmuMaxCharLimit(), box.value)
            box.contentItem.selectAll()
            keyClick(Qt.Key_Minus)
            keyClick(Qt.Key_5)
            keyClick(Qt.Key_Return)
            verify(box.value >= 0 && box.value <= 40, "value " + box.value)
            compare(SettingsManager.GetBilibiliDanmuMaxCharLimit(), box.value)

            // at the ends the arrows stop
            box.value = 40
            compare(SettingsManager.GetBilibiliDanmuMaxCharLimit(), 40)
            keyClick(Qt.Key_Up)
            compare(box.value, 40)
        }

        function test_focusColoursTheBox() {
            const page = createTemporaryObject(pageComponent, host)
            const box = child(page, "bilibiliDanmuMaxCharLimit")
            verify(Qt.colorEqual(box.background.border.color, "#e0e0e0"))
            verify(Qt.colorEqual(box.background.color, "#fcfcfc"))
            box.forceActiveFocus()
            verify(Qt.colorEqual(box.background.border.color, "#e8a798"))
        }
    }
}
